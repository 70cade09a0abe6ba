// The tray program's entry points into libssl.so.3, libcrypto.so.3: each opens the library the first
// time it is called (LazyLibrary.h). Written by scripts/lazy-imports.py; the prototypes are the
// installed headers', so the compiler checks each definition against the library's declaration.

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>
#include <openssl/pem.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/crypto.h>
#include <openssl/stack.h>

#include "LazyImports.h"

extern "C" {

// OpenSSL's BIO macros, BIO_get_mem_data among them, expand to this call, so it is needed even
// where no source names it. The command a1 decides what a2, a3 and the result mean.
long int BIO_ctrl(BIO* a0, int a1, long int a2, void* a3) {
    return platform::lazy::openssl().function<&BIO_ctrl>("BIO_ctrl")(a0, a1, a2, a3);
}

int BIO_free(BIO* a0) {
    return platform::lazy::openssl().function<&BIO_free>("BIO_free")(a0);
}

BIO* BIO_new(const BIO_METHOD* a0) {
    return platform::lazy::openssl().function<&BIO_new>("BIO_new")(a0);
}

// Reads the caller's bytes in place without copying them, so they must outlive the BIO. A length
// of -1 means a0 is a NUL-terminated string.
BIO* BIO_new_mem_buf(const void* a0, int a1) {
    return platform::lazy::openssl().function<&BIO_new_mem_buf>("BIO_new_mem_buf")(a0, a1);
}

const BIO_METHOD* BIO_s_mem() {
    return platform::lazy::openssl().function<&BIO_s_mem>("BIO_s_mem")();
}

// OPENSSL_free is a macro for this function, adding the caller's file and line as a1 and a2.
void CRYPTO_free(void* a0, const char* a1, int a2) {
    return platform::lazy::openssl().function<&CRYPTO_free>("CRYPTO_free")(a0, a1, a2);
}

// The macros that reserve an ex_data slot for SSL or SSL_CTX objects expand to this. It returns
// the slot's index, or -1 on failure; reserve once and reuse the index for all objects of that
// class.
int CRYPTO_get_ex_new_index(int a0, long int a1, void* a2, CRYPTO_EX_new (*a3), CRYPTO_EX_dup (*a4), CRYPTO_EX_free (*a5)) {
    return platform::lazy::openssl().function<&CRYPTO_get_ex_new_index>("CRYPTO_get_ex_new_index")(a0, a1, a2, a3, a4, a5);
}

// SSL_get_error also consults this thread's error queue, so a stale entry left there can make a
// later TLS call look failed. Clear it before the TLS operation.
void ERR_clear_error() {
    return platform::lazy::openssl().function<&ERR_clear_error>("ERR_clear_error")();
}

// Writes four characters for each started group of three bytes, then a NUL that the result does
// not count. For 32 bytes that is 11 groups, so 44 is returned and a0 needs room for 45.
int EVP_EncodeBlock(unsigned char* a0, const unsigned char* a1, int a2) {
    return platform::lazy::openssl().function<&EVP_EncodeBlock>("EVP_EncodeBlock")(a0, a1, a2);
}

const EVP_MD* EVP_sha256() {
    return platform::lazy::openssl().function<&EVP_sha256>("EVP_sha256")();
}

// With a null a5 the digest lands in a static buffer that later calls overwrite, so pass a buffer
// of at least EVP_MAX_MD_SIZE bytes. Null is returned on failure.
unsigned char* HMAC(const EVP_MD* a0, const void* a1, int a2, const unsigned char* a3, size_t a4, unsigned char* a5, unsigned int* a6) {
    return platform::lazy::openssl().function<&HMAC>("HMAC")(a0, a1, a2, a3, a4, a5, a6);
}

// The typed stack helpers such as sk_X509_num end up here. A null stack counts as -1, so a loop
// from 0 does not run.
int OPENSSL_sk_num(const OPENSSL_STACK* a0) {
    return platform::lazy::openssl().function<&OPENSSL_sk_num>("OPENSSL_sk_num")(a0);
}

// The element still belongs to the stack; an index out of range gives null.
void* OPENSSL_sk_value(const OPENSSL_STACK* a0, int a1) {
    return platform::lazy::openssl().function<&OPENSSL_sk_value>("OPENSSL_sk_value")(a0, a1);
}

// Null also marks the end of the input, so a loop over a bundle ends with an error on the queue
// that ERR_clear_error has to remove. Each certificate returned needs its own X509_free.
X509* PEM_read_bio_X509(BIO* a0, X509** a1, pem_password_cb (*a2), void* a3) {
    return platform::lazy::openssl().function<&PEM_read_bio_X509>("PEM_read_bio_X509")(a0, a1, a2, a3);
}

int PEM_write_bio_X509(BIO* a0, const X509* a1) {
    return platform::lazy::openssl().function<&PEM_write_bio_X509>("PEM_write_bio_X509")(a0, a1);
}

// Macros such as SSL_CTX_set_min_proto_version expand to this, with a1 as the command.
long int SSL_CTX_ctrl(SSL_CTX* a0, int a1, long int a2, void* a3) {
    return platform::lazy::openssl().function<&SSL_CTX_ctrl>("SSL_CTX_ctrl")(a0, a1, a2, a3);
}

// Drops one reference. Each SSL made from the context holds another, so the context lives until
// the last of them is freed.
void SSL_CTX_free(SSL_CTX* a0) {
    return platform::lazy::openssl().function<&SSL_CTX_free>("SSL_CTX_free")(a0);
}

void* SSL_CTX_get_ex_data(const SSL_CTX* a0, int a1) {
    return platform::lazy::openssl().function<&SSL_CTX_get_ex_data>("SSL_CTX_get_ex_data")(a0, a1);
}

SSL_CTX* SSL_CTX_new(const SSL_METHOD* a0) {
    return platform::lazy::openssl().function<&SSL_CTX_new>("SSL_CTX_new")(a0);
}

// Replaces the library's whole chain verification, unlike the callback of SSL_CTX_set_verify,
// which is consulted during it. The function installed decides alone whether the peer is accepted,
// and receives a2 as its second argument.
void SSL_CTX_set_cert_verify_callback(SSL_CTX* a0, int (*a1) (X509_STORE_CTX *, void *), void* a2) {
    return platform::lazy::openssl().function<&SSL_CTX_set_cert_verify_callback>("SSL_CTX_set_cert_verify_callback")(a0, a1, a2);
}

int SSL_CTX_set_ex_data(SSL_CTX* a0, int a1, void* a2) {
    return platform::lazy::openssl().function<&SSL_CTX_set_ex_data>("SSL_CTX_set_ex_data")(a0, a1, a2);
}

// Adds the bits of a1 to those already set and returns the new mask; it cannot clear one.
uint64_t SSL_CTX_set_options(SSL_CTX* a0, uint64_t a1) {
    return platform::lazy::openssl().function<&SSL_CTX_set_options>("SSL_CTX_set_options")(a0, a1);
}

void SSL_CTX_set_verify(SSL_CTX* a0, int a1, SSL_verify_cb a2) {
    return platform::lazy::openssl().function<&SSL_CTX_set_verify>("SSL_CTX_set_verify")(a0, a1, a2);
}

// Only 1 means the handshake is complete. Pass another result to SSL_get_error, since on a
// non-blocking socket it may just mean waiting.
int SSL_connect(SSL* a0) {
    return platform::lazy::openssl().function<&SSL_connect>("SSL_connect")(a0);
}

// SSL_set_tlsext_host_name, which sets the server name sent in the handshake, is a macro over
// this.
long int SSL_ctrl(SSL* a0, int a1, long int a2, void* a3) {
    return platform::lazy::openssl().function<&SSL_ctrl>("SSL_ctrl")(a0, a1, a2, a3);
}

void SSL_free(SSL* a0) {
    return platform::lazy::openssl().function<&SSL_free>("SSL_free")(a0);
}

// The result belongs to the SSL and must not be freed. Set the expected host or address on it
// before the handshake.
X509_VERIFY_PARAM* SSL_get0_param(SSL* a0) {
    return platform::lazy::openssl().function<&SSL_get0_param>("SSL_get0_param")(a0);
}

SSL_CTX* SSL_get_SSL_CTX(const SSL* a0) {
    return platform::lazy::openssl().function<&SSL_get_SSL_CTX>("SSL_get_SSL_CTX")(a0);
}

// Call it on the same thread straight after the operation whose result is a1, before another
// OpenSSL call changes the error queue.
int SSL_get_error(const SSL* a0, int a1) {
    return platform::lazy::openssl().function<&SSL_get_error>("SSL_get_error")(a0, a1);
}

void* SSL_get_ex_data(const SSL* a0, int a1) {
    return platform::lazy::openssl().function<&SSL_get_ex_data>("SSL_get_ex_data")(a0, a1);
}

// Inside a verify callback, passing this index to X509_STORE_CTX_get_ex_data yields the SSL being
// verified, and from there its own ex_data.
int SSL_get_ex_data_X509_STORE_CTX_idx() {
    return platform::lazy::openssl().function<&SSL_get_ex_data_X509_STORE_CTX_idx>("SSL_get_ex_data_X509_STORE_CTX_idx")();
}

// Also X509_V_OK when the peer sent no certificate, so it proves nothing by itself.
long int SSL_get_verify_result(const SSL* a0) {
    return platform::lazy::openssl().function<&SSL_get_verify_result>("SSL_get_verify_result")(a0);
}

SSL* SSL_new(SSL_CTX* a0) {
    return platform::lazy::openssl().function<&SSL_new>("SSL_new")(a0);
}

int SSL_set_ex_data(SSL* a0, int a1, void* a2) {
    return platform::lazy::openssl().function<&SSL_set_ex_data>("SSL_set_ex_data")(a0, a1, a2);
}

// The descriptor stays the caller's: SSL_free does not close it.
int SSL_set_fd(SSL* a0, int a1) {
    return platform::lazy::openssl().function<&SSL_set_fd>("SSL_set_fd")(a0, a1);
}

void SSL_set_verify(SSL* a0, int a1, SSL_verify_cb a2) {
    return platform::lazy::openssl().function<&SSL_set_verify>("SSL_set_verify")(a0, a1, a2);
}

const SSL_METHOD* TLS_client_method() {
    return platform::lazy::openssl().function<&TLS_client_method>("TLS_client_method")();
}

X509* X509_STORE_CTX_get0_cert(const X509_STORE_CTX* a0) {
    return platform::lazy::openssl().function<&X509_STORE_CTX_get0_cert>("X509_STORE_CTX_get0_cert")(a0);
}

struct stack_st_X509* X509_STORE_CTX_get0_chain(const X509_STORE_CTX* a0) {
    return platform::lazy::openssl().function<&X509_STORE_CTX_get0_chain>("X509_STORE_CTX_get0_chain")(a0);
}

X509* X509_STORE_CTX_get_current_cert(const X509_STORE_CTX* a0) {
    return platform::lazy::openssl().function<&X509_STORE_CTX_get_current_cert>("X509_STORE_CTX_get_current_cert")(a0);
}

int X509_STORE_CTX_get_error(const X509_STORE_CTX* a0) {
    return platform::lazy::openssl().function<&X509_STORE_CTX_get_error>("X509_STORE_CTX_get_error")(a0);
}

// Depth 0 is the peer's own certificate, and issuers count upwards from 1.
int X509_STORE_CTX_get_error_depth(const X509_STORE_CTX* a0) {
    return platform::lazy::openssl().function<&X509_STORE_CTX_get_error_depth>("X509_STORE_CTX_get_error_depth")(a0);
}

void* X509_STORE_CTX_get_ex_data(const X509_STORE_CTX* a0, int a1) {
    return platform::lazy::openssl().function<&X509_STORE_CTX_get_ex_data>("X509_STORE_CTX_get_ex_data")(a0, a1);
}

void X509_STORE_CTX_set_error(X509_STORE_CTX* a0, int a1) {
    return platform::lazy::openssl().function<&X509_STORE_CTX_set_error>("X509_STORE_CTX_set_error")(a0, a1);
}

// The store takes its own reference, so the caller still frees its X509.
int X509_STORE_add_cert(X509_STORE* a0, X509* a1) {
    return platform::lazy::openssl().function<&X509_STORE_add_cert>("X509_STORE_add_cert")(a0, a1);
}

void X509_STORE_free(X509_STORE* a0) {
    return platform::lazy::openssl().function<&X509_STORE_free>("X509_STORE_free")(a0);
}

X509_STORE* X509_STORE_new() {
    return platform::lazy::openssl().function<&X509_STORE_new>("X509_STORE_new")();
}

// Adds an owner, who then owes one X509_STORE_free.
int X509_STORE_up_ref(X509_STORE* a0) {
    return platform::lazy::openssl().function<&X509_STORE_up_ref>("X509_STORE_up_ref")(a0);
}

// A length a2 of 0 means that a1 is NUL-terminated. Names only: an IP address goes to
// X509_VERIFY_PARAM_set1_ip_asc.
int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM* a0, const char* a1, size_t a2) {
    return platform::lazy::openssl().function<&X509_VERIFY_PARAM_set1_host>("X509_VERIFY_PARAM_set1_host")(a0, a1, a2);
}

int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM* a0, const char* a1) {
    return platform::lazy::openssl().function<&X509_VERIFY_PARAM_set1_ip_asc>("X509_VERIFY_PARAM_set1_ip_asc")(a0, a1);
}

void X509_VERIFY_PARAM_set_hostflags(X509_VERIFY_PARAM* a0, unsigned int a1) {
    return platform::lazy::openssl().function<&X509_VERIFY_PARAM_set_hostflags>("X509_VERIFY_PARAM_set_hostflags")(a0, a1);
}

void X509_free(X509* a0) {
    return platform::lazy::openssl().function<&X509_free>("X509_free")(a0);
}

// Borrowed from the certificate: do not free it, nor use it after X509_free.
EVP_PKEY* X509_get0_pubkey(const X509* a0) {
    return platform::lazy::openssl().function<&X509_get0_pubkey>("X509_get0_pubkey")(a0);
}

X509_PUBKEY* X509_get_X509_PUBKEY(const X509* a0) {
    return platform::lazy::openssl().function<&X509_get_X509_PUBKEY>("X509_get_X509_PUBKEY")(a0);
}

const char* X509_verify_cert_error_string(long int a0) {
    return platform::lazy::openssl().function<&X509_verify_cert_error_string>("X509_verify_cert_error_string")(a0);
}

// Moves *a1 past the bytes it parsed, so pass the address of a copy of the pointer when the start
// of the buffer is still needed.
X509* d2i_X509(X509** a0, const unsigned char** a1, long int a2) {
    return platform::lazy::openssl().function<&d2i_X509>("d2i_X509")(a0, a1, a2);
}

// A null a1 only measures. If *a1 is null, a buffer is allocated for the caller to release with
// OPENSSL_free; otherwise the bytes are written there and *a1 moves past them.
int i2d_PUBKEY(const EVP_PKEY* a0, unsigned char** a1) {
    return platform::lazy::openssl().function<&i2d_PUBKEY>("i2d_PUBKEY")(a0, a1);
}

int i2d_X509(const X509* a0, unsigned char** a1) {
    return platform::lazy::openssl().function<&i2d_X509>("i2d_X509")(a0, a1);
}

int i2d_X509_PUBKEY(const X509_PUBKEY* a0, unsigned char** a1) {
    return platform::lazy::openssl().function<&i2d_X509_PUBKEY>("i2d_X509_PUBKEY")(a0, a1);
}

} // extern "C"
