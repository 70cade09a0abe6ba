// Parameter encoders, header text, default headers and the URL request of a DataRequest.
#include "ClientAPISDK/DataRequest.h"
#include "ClientAPISDK/DefaultHeaders.h"
#include "ClientAPISDK/HeaderText.h"
#include "ClientAPISDK/HTTPMethod.h"
#include "ClientAPISDK/ParameterEncoder.h"

#include "SdkTestSupport.h"

#include "platform/system/Bundle.h"
#include "platform/system/DeviceFacts.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace clientapi;
using sdktest::TestEndpoint;

namespace {
// Gives a request with just method and URL set, so a body or header seen afterwards was put there
// by the encoder or by the test.
platform::HttpRequest requestFor(std::string method, std::string url = "https://api.example.test/v1/x") {
    platform::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    return request;
}
} // namespace

// Keys come out in byte order whatever order they were given in, so capitals precede small
// letters: B, Z, a. A list repeats its key with "[]" after it, and a nested object puts the inner
// key in brackets; the brackets themselves are escaped as %5B and %5D. Booleans become 1 and 0,
// and a space becomes %20, not a plus sign.
TEST(ParameterEncoding, QueryTextTable) {
    // In these braces, a list whose entries are all pairs starting with a string becomes a JSON
    // object, while {1, 2} becomes an array.
    struct Case { Parameters parameters; const char* query; };
    const Case cases[] = {
        {{{"b", 1}, {"a", "x y"}, {"A", true}}, "A=1&a=x%20y&b=1"},
        {{{"ids", {1, 2}}}, "ids%5B%5D=1&ids%5B%5D=2"},
        {{{"filter", {{"a b", "v"}}}}, "filter%5Ba%20b%5D=v"},
        {{{"flag", false}, {"n", 1.5}, {"big", 42}}, "big=42&flag=0&n=1.5"},
        // Characters that would split or end a value are escaped.
        {{{"v", "a&b=c+d?e#f"}}, "v=a%26b%3Dc%2Bd%3Fe%23f"},
        {{{"k&=", "x"}}, "k%26%3D=x"},
        {{{"keep", "-._~!$'()*,;:@/"}}, "keep=-._~!$'()*,;:@/"},
        {{{"pct", "100%"}, {"quote", "\"[]"}}, "pct=100%25&quote=%22%5B%5D"},
        {{{"name", "Jūratė"}}, "name=J%C5%ABrat%C4%97"},
        {{{"Z", 1}, {"a", 1}, {"B", 1}}, "B=1&Z=1&a=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParameterEncoding::url().query(c.parameters), c.query) << c.parameters.dump();
    }
}

// GET, HEAD, DELETE and an empty method put the parameters into the query with either encoder.
// Other methods put them into the body, and there the encoder decides the format and the
// Content-Type. No parameters at all leaves the request as it was, but an empty object still
// counts for a body: "{}" as JSON and empty text as a form. For GET an empty object adds nothing,
// not even a question mark.
TEST(ParameterEncoding, WhereParametersGoByMethodAndEncoder) {
    struct Case {
        const char* method;
        bool json;
        std::optional<Parameters> parameters;
        const char* url;
        // Optional, so that a missing body and an empty one stay different: a form POST with an
        // empty object expects "", while a POST without parameters expects nullopt.
        std::optional<std::string> body;
        std::optional<std::string> contentType;
    };
    const std::string base = "https://api.example.test/v1/x";
    const Case cases[] = {
        {"GET", false, Parameters{{"a", 1}}, "https://api.example.test/v1/x?a=1", std::nullopt, std::nullopt},
        {"GET", true, Parameters{{"a", 1}}, "https://api.example.test/v1/x?a=1", std::nullopt, std::nullopt},
        {"HEAD", true, Parameters{{"a", 1}}, "https://api.example.test/v1/x?a=1", std::nullopt, std::nullopt},
        {"DELETE", true, Parameters{{"a", 1}}, "https://api.example.test/v1/x?a=1", std::nullopt, std::nullopt},
        {"", false, Parameters{{"a", 1}}, "https://api.example.test/v1/x?a=1", std::nullopt, std::nullopt},
        {"POST", false, Parameters{{"b", 2}, {"a", "&"}}, "https://api.example.test/v1/x", std::string("a=%26&b=2"),
         std::string("application/x-www-form-urlencoded; charset=utf-8")},
        {"PUT", true, Parameters{{"password", "p"}}, "https://api.example.test/v1/x", std::string(R"({"password":"p"})"),
         std::string("application/json")},
        {"POST", true, Parameters::object(), "https://api.example.test/v1/x", std::string("{}"), std::string("application/json")},
        {"POST", false, Parameters::object(), "https://api.example.test/v1/x", std::string(""),
         std::string("application/x-www-form-urlencoded; charset=utf-8")},
        {"GET", true, Parameters::object(), "https://api.example.test/v1/x", std::nullopt, std::nullopt},
        {"POST", true, std::nullopt, "https://api.example.test/v1/x", std::nullopt, std::nullopt},
        {"GET", false, std::nullopt, "https://api.example.test/v1/x", std::nullopt, std::nullopt},
        {"PATCH", false, Parameters{{"a", 1}}, "https://api.example.test/v1/x", std::string("a=1"),
         std::string("application/x-www-form-urlencoded; charset=utf-8")},
        // A method text the encoder does not know goes into the body.
        {"get", false, Parameters{{"a", 1}}, "https://api.example.test/v1/x", std::string("a=1"),
         std::string("application/x-www-form-urlencoded; charset=utf-8")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.json ? " json" : " url"));
        auto request = requestFor(c.method, base);
        // The cast turns the first branch into the base class, giving the two encoders a common
        // type to which the reference can bind.
        const ParameterEncoder& encoder =
            c.json ? static_cast<const ParameterEncoder&>(ParameterEncoding::json()) : ParameterEncoding::url();
        encoder.encode(request, c.parameters);
        EXPECT_EQ(request.url, c.url);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.headers.value("Content-Type"), c.contentType);
    }
}

TEST(ParameterEncoding, ExistingQueriesContentTypesAndFailures) {
    // New parameters join an existing query with "&" and go before the fragment, which has to stay
    // at the end of the URL.
    auto withQuery = requestFor("GET", "https://api.example.test/v1/x?z=9#frag");
    ParameterEncoding::url().encode(withQuery, Parameters{{"a", 1}});
    EXPECT_EQ(withQuery.url, "https://api.example.test/v1/x?z=9&a=1#frag");

    // A Content-Type set beforehand wins, even when its name is written in another case. The size
    // check shows that no second field was added beside it.
    auto ownType = requestFor("POST");
    ownType.headers.add("content-type", "text/plain");
    ParameterEncoding::url().encode(ownType, Parameters{{"a", 1}});
    EXPECT_EQ(ownType.headers.value("Content-Type"), "text/plain");
    EXPECT_EQ(ownType.headers.size(), 1u);

    // For GET the parameters belong in the URL, so an empty one is reported instead of being
    // turned into a bare query.
    auto noUrl = requestFor("GET", "");
    try {
        ParameterEncoding::url().encode(noUrl, Parameters{{"a", 1}});
        // FAIL() returns from the test and does not throw, so the handler below sees nothing but
        // errors from the encoder.
        FAIL() << "no error";
    } catch (const ParameterEncodingError& error) {
        EXPECT_EQ(error.kind(), ParameterEncodingError::Case::missingUrl);
    }

    // JSON has no way to write NaN. The failure must leave neither a body nor a Content-Type
    // behind, or the caller would hold a half-encoded request.
    auto notFinite = requestFor("POST");
    try {
        ParameterEncoding::json().encode(notFinite, Parameters{{"x", std::nan("")}});
        FAIL() << "no error";
    } catch (const ParameterEncodingError& error) {
        EXPECT_EQ(error.kind(), ParameterEncodingError::Case::parameterEncodingFailed);
    }
    EXPECT_FALSE(notFinite.body);
    EXPECT_FALSE(notFinite.headers.contains("Content-Type"));
}

// Accented letters lose their marks, Cyrillic is written in Latin letters and emoji disappear.
// Control characters are dropped, among them the delete character 0x7F. Removing CR and LF matters
// most: "value\r\nX-Evil: 1" stays one value and cannot begin a header field of its own. The
// escape in "tab\there" is a tab followed by "here".
TEST(HeaderText, AsciiFormsOfNamesAndValues) {
    struct Case { const char* text; const char* ascii; };
    const Case cases[] = {
        {"Jūratė's MacBook", "Jurate's MacBook"},
        {"Иван", "Ivan"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x9A\x80", ""},
        {"Crème Brûlée", "Creme Brulee"},
        {"value\r\nX-Evil: 1", "valueX-Evil: 1"},
        {"tab\there\x7f", "tabhere"},
        {"plain ASCII 1.0 (x; y)", "plain ASCII 1.0 (x; y)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(asciiHeaderText(c.text), c.ascii) << c.text;
}

// The weight falls by 0.1 per language from 1.0, so the sixth gets 0.5. Languages after the sixth
// are left out, as "g" and "h" are here.
TEST(DefaultHeaders, AcceptLanguageUserAgentAndIdentity) {
    EXPECT_EQ(acceptLanguageHeaderValue({"en-US", "lt-LT", "de"}), "en-US;q=1.0, lt-LT;q=0.9, de;q=0.8");
    EXPECT_EQ(acceptLanguageHeaderValue({"a", "b", "c", "d", "e", "f", "g", "h"}),
              "a;q=1.0, b;q=0.9, c;q=0.8, d;q=0.7, e;q=0.6, f;q=0.5");
    EXPECT_EQ(acceptLanguageHeaderValue({}), "");

    // Parts left unset read "Unknown"; the system text is the one part given here.
    UserAgentParts unknown;
    unknown.system = "Linux 6.1.0";
    EXPECT_EQ(userAgentHeaderValue(unknown), "Unknown/Unknown (Unknown; build:Unknown; Linux 6.1.0) ClientAPISDK/Unknown");

    // Has neither a URL provider nor an identity. X-Identity must still be among the four headers,
    // with an empty value.
    Configuration anonymous(nullptr, std::nullopt, Configuration::AuthorizationType::basicAuth);
    auto headers = defaultHTTPHeaders(anonymous);
    ASSERT_EQ(headers.size(), 4u);
    // Checked by position, so the order of the fields is part of what is tested, not just their
    // presence.
    EXPECT_EQ(headers.fields()[0], platform::HttpHeaders::Field("Accept-Encoding", "gzip;q=1.0, compress;q=0.5"));
    EXPECT_EQ(headers.fields()[1].first, "Accept-Language");
    EXPECT_EQ(headers.fields()[2].first, "User-Agent");
    EXPECT_EQ(headers.value("X-Identity"), "");
    // The test program must carry bundle information with this identifier. Together with the next
    // check this shows that the user agent is filled from the bundle and does not fall back to
    // "Unknown".
    EXPECT_NE(headers.value("User-Agent")->find("com.quillon.macos.crewvane"), std::string::npos);
    EXPECT_EQ(headers.value("User-Agent")->find("Unknown"), std::string::npos);

    // The system part takes its name from the configuration and the running system's numbers.
    const auto& bundle = platform::Bundle::main();
    // The expected text is built from the bundle's own values, so a new version number needs no
    // change here. The bundle must have these keys, because the results are dereferenced
    // unchecked.
    const std::string version = *bundle.infoString("CFBundleShortVersionString");
    Configuration named(nullptr, std::nullopt, Configuration::AuthorizationType::basicAuth);
    named.userAgentSystemName = "OS X";
    EXPECT_EQ(defaultHTTPHeaders(named).value("User-Agent"),
              *bundle.infoString("CFBundleExecutable") + "/" + version + " (com.quillon.macos.crewvane; build:" +
                  *bundle.infoString("CFBundleVersion") + "; OS X " + platform::DeviceFacts::systemVersionNumbers() +
                  ") ClientAPISDK/" + version);
    Configuration identified(nullptr, std::string("org-42"), Configuration::AuthorizationType::basicAuth);
    EXPECT_EQ(defaultHTTPHeaders(identified).value("X-Identity"), "org-42");
}

// Base and path are joined as plain text, so a base ending in a slash and a path starting with one
// give "//v1/x". For a header set on both the endpoint and the request, the endpoint's value wins.
TEST(DataRequestURL, ConcatenationHeadersAndFailures) {
    DataRequest request(false, std::make_shared<TestEndpoint>("/v1/x", HTTPMethod::post, Parameters{{"a", 1}}, true,
                                                              HeaderDictionary{{"X-Shared", "endpoint"}}));
    request.baseUrl = "https://api.example.test/";
    request.headers = {{"X-Shared", "adapter"}, {"X-Device", "Jūratė's MacBook"}, {"x-device", "second"}};
    auto urlRequest = request.asURLRequest();
    EXPECT_EQ(urlRequest.url, "https://api.example.test//v1/x");
    EXPECT_EQ(urlRequest.method, "POST");
    // No timeout was set on the request or the endpoint above, so this is the default.
    EXPECT_EQ(urlRequest.timeout, std::chrono::seconds(60));
    EXPECT_EQ(urlRequest.headers.value("X-Shared"), "endpoint");
    // Names equal in any case end up as one field.
    EXPECT_EQ(urlRequest.headers.value("X-Device"), "second");
    // The parameters travel as JSON in the body, which is why the URL has no query although there
    // is one parameter.
    EXPECT_EQ(urlRequest.body, R"({"a":1})");

    // The space is not escaped on the way, so the joined text does not parse and building the
    // request throws.
    DataRequest unparsable(false, std::make_shared<TestEndpoint>("/v1/x y"));
    unparsable.baseUrl = "https://api.example.test";
    EXPECT_THROW(unparsable.asURLRequest(), URLBuildError);

    // With baseUrl left unset the path stands alone, and a path is not a complete URL.
    DataRequest noBase(false, std::make_shared<TestEndpoint>("/v1/x"));
    EXPECT_THROW(noBase.asURLRequest(), URLBuildError);
}

// Raw values are matched exactly and in capitals, so "get" finds nothing. The enumerator delete_
// has its underscore because delete is a C++ keyword; caseName() leaves the underscore out.
TEST(HTTPMethods, RawValuesAndCaseNames) {
    EXPECT_EQ(httpMethodFromRawValue("DELETE"), HTTPMethod::delete_);
    EXPECT_EQ(caseName(HTTPMethod::delete_), "delete");
    EXPECT_FALSE(httpMethodFromRawValue("get"));
    EXPECT_EQ(rawValue(HTTPMethod::connect), "CONNECT");
}
