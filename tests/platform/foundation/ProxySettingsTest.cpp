#include <gtest/gtest.h>

#include "platform/foundation/ProxySettings.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/ProxyEnvironment.h"

using platform::ProxyEntry;
using platform::ProxySettings;
using platform::ProxyType;

namespace {
class ProxySettingsTest : public PlatformTest {
  protected:
    testsupport::ProxyEnvironment environment_;
};
}  // namespace

TEST_F(ProxySettingsTest, WithoutSettingsEveryURLGoesDirect) {
    for (const char* url : {"https://api.example/", "http://api.example:8080/x",
                            "ftp://files.example", "not a url"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(ProxySettings::proxiesForURL(url), std::vector<ProxyEntry>{ProxyEntry{}});
    }
}

TEST_F(ProxySettingsTest, TheVariableFollowsTheURLsScheme) {
    struct Case {
        const char* variable;
        const char* url;
        bool applies;
    };
    const Case cases[] = {
        {"https_proxy", "https://api.example/", true},
        {"HTTPS_PROXY", "https://api.example/", true},
        {"https_proxy", "http://api.example/", false},
        {"http_proxy", "http://api.example/", true},
        {"http_proxy", "https://api.example/", false},
        // The upper-case form can come from a web server's CGI environment.
        {"HTTP_PROXY", "http://api.example/", false},
        {"all_proxy", "https://api.example/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " for " + c.url);
        testsupport::ProxyEnvironment scoped;
        scoped.set(c.variable, "http://proxy.example:3128");
        const ProxyEntry expected =
            c.applies ? ProxyEntry{ProxyType::HTTP, "proxy.example", 3128} : ProxyEntry{};
        EXPECT_EQ(ProxySettings::proxiesForURL(c.url).front(), expected);
    }
}

TEST_F(ProxySettingsTest, LowerCaseWinsOverUpperCase) {
    environment_.set("HTTPS_PROXY", "http://upper.example:1");
    environment_.set("https_proxy", "http://lower.example:2");
    EXPECT_EQ(ProxySettings::proxiesForURL("https://api.example").front(),
              (ProxyEntry{ProxyType::HTTP, "lower.example", 2}));
}

TEST_F(ProxySettingsTest, ProxyValuesAreRead) {
    struct Case {
        const char* value;
        ProxyEntry expected;
    };
    const Case cases[] = {
        {"http://proxy.example:3128", {ProxyType::HTTP, "proxy.example", 3128}},
        {"proxy.example:8080", {ProxyType::HTTP, "proxy.example", 8080}},
        {"proxy.example", {ProxyType::HTTP, "proxy.example", 80}},
        // Only that credentials came is kept.
        {"http://user:secret@Proxy.Example:3128/", {ProxyType::HTTP, "proxy.example", 3128, true}},
        {"http://[::1]:3128", {ProxyType::HTTP, "::1", 3128}},
        {"https://secure.example", {ProxyType::HTTPS, "secure.example", 443}},
        {"socks5://socks.example:1080", {ProxyType::SOCKS, "socks.example", 1080}},
        {"socks5h://socks.example", {ProxyType::SOCKS, "socks.example", 1080}},
        // Unreadable or unknown settings are ignored.
        {"", {}},
        {"http://:3128", {}},
        {"http://proxy.example:99999", {}},
        {"http://proxy.example:abc", {}},
        {"http://[::1", {}},
        {"ftp://proxy.example", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ProxySettings::parseProxyValue(c.value), c.expected);
    }
}

TEST_F(ProxySettingsTest, NoProxyListsHostsAndDomains) {
    struct Case {
        const char* host;
        const char* list;
        bool excluded;
    };
    const Case cases[] = {
        {"api.example", "api.example", true},
        {"API.example", "api.example", true},
        {"eu.api.example", "api.example", true},
        {"eu.api.example", ".api.example", true},
        {"eu.api.example", "*.api.example", true},
        {"xapi.example", "api.example", false},
        {"api.example", "other.example, api.example:443", true},
        {"api.example", "other.example,,", false},
        {"anything", "*", true},
        {"api.example", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " in '" + c.list + "'");
        EXPECT_EQ(ProxySettings::isExcluded(c.host, c.list), c.excluded);
    }
    environment_.set("https_proxy", "proxy.example:3128");
    environment_.set("NO_PROXY", "example");
    EXPECT_EQ(ProxySettings::proxiesForURL("https://api.example/").front().type, ProxyType::None);
    EXPECT_EQ(ProxySettings::proxiesForURL("https://api.test/").front().type, ProxyType::HTTP);
}
