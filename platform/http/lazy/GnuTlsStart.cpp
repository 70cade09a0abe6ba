// GnuTLS comes into the tray program only as a dependency of libcurl's LDAP and RTMP support,
// neither of which the program uses; both initialise GnuTLS themselves before their first
// use. Without this hook the library initialises itself when it is loaded (the system's
// priority file, its crypto back end, PKCS #11 and the trust modules: about 0.7 MB resident
// and a few milliseconds on the first request). This is GnuTLS's own switch for that,
// GNUTLS_SKIP_GLOBAL_INIT of <gnutls/gnutls.h>: the library asks the program through this
// weak, interposable function, which the program's link exports.
extern "C" int _gnutls_global_init_skip(void);
extern "C" int _gnutls_global_init_skip(void) {
    return 1;
}
