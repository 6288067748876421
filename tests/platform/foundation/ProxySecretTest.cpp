// A proxy setting whose password holds "://", "/", "?" or "#": never read as another
// scheme or host, and logged without any of the secret.
#include <gtest/gtest.h>

#include "platform/foundation/ProxySettings.h"
#include "tests/support/PlatformTest.h"

using platform::ProxyEntry;
using platform::ProxySettings;
using platform::ProxyType;

namespace {

struct SecretRow {
    const char* name;
    const char* value;
    ProxyEntry entry;
    const char* logLine;  // what the warning shows of the value; empty: no warning
    const char* secret;   // never logged
};

const SecretRow kSecretRows[] = {
    {"SchemeLikeTextInAPassword", "alice:pa://ss@proxy:3128", {}, "'***@proxy:3128'", "alice"},
    {"SlashInAPassword", "http://alice:4711/x@proxy:3128", {}, "'http://***@proxy:3128'", "4711"},
    {"SchemeTextInAPasswordAfterAScheme",
     "https://carol:se://cret@proxy:8443",
     {},
     "'https://***@proxy:8443'",
     "cret"},
    {"QueryAndFragmentInAPassword",
     "socks5://bob:1080?zz@proxy:1080",
     {},
     "'socks5://***@proxy:1080'",
     "zz"},
    {"APathWithoutAnAt",
     "http://dave:pw@proxy:3128/",
     {ProxyType::HTTP, "proxy", 3128, true},
     "",
     "pw"},
    {"APlainPasswordWithoutAScheme",
     "erin:p4ss@proxy:3128",
     {ProxyType::HTTP, "proxy", 3128, true},
     "",
     "p4ss"},
};

void PrintTo(const SecretRow& row, std::ostream* out) {
    *out << row.name;
}

class ProxySecretTest : public PlatformTest, public testing::WithParamInterface<SecretRow> {};

TEST_P(ProxySecretTest, ThePasswordNamesNoHostAndIsNeverLogged) {
    const SecretRow& row = GetParam();
    const ProxyEntry entry = ProxySettings::parseProxyValue(row.value);
    EXPECT_EQ(entry.type, row.entry.type);
    EXPECT_EQ(entry.host, row.entry.host);
    EXPECT_EQ(entry.port, row.entry.port);
    EXPECT_EQ(entry.hasCredentials, row.entry.hasCredentials);
    if (*row.logLine) {
        EXPECT_TRUE(logged(row.logLine));
    } else {
        EXPECT_FALSE(logged("Ignoring"));
    }
    EXPECT_FALSE(logged(row.secret));
}

INSTANTIATE_TEST_SUITE_P(Table, ProxySecretTest, testing::ValuesIn(kSecretRows),
                         [](const testing::TestParamInfo<SecretRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
