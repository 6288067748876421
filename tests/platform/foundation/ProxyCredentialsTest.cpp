// Credentials in a proxy setting: noted, never kept, never logged.
#include <gtest/gtest.h>

#include "platform/foundation/ProxySettings.h"
#include "tests/support/PlatformTest.h"

using platform::ProxySettings;
using platform::ProxyType;

namespace {

class ProxyCredentialsTest : public PlatformTest {};

TEST_F(ProxyCredentialsTest, CredentialsAreNotedAndTheSecretIsNeverLogged) {
    struct Case {
        const char* value;
        bool credentials;
        ProxyType type;
    };
    const Case cases[] = {
        {"http://user:s3cr3t@proxy.example:3128", true, ProxyType::HTTP},
        {"user:s3cr3t@proxy.example:3128", true, ProxyType::HTTP},
        {"http://s3cr3t@proxy.example", true, ProxyType::HTTP},
        {"http://us%40er:s3cr3t@proxy.example:8080/", true, ProxyType::HTTP},
        {"http://proxy.example:3128", false, ProxyType::HTTP},
        // Unreadable or of an unknown kind: ignored, and logged without the secret.
        {"http://user:s3cr3t@proxy.example:abc", false, ProxyType::None},
        {"http://user:s3/cr3t@[::1", false, ProxyType::None},
        {"ftp://user:s3cr3t@proxy.example", false, ProxyType::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto entry = ProxySettings::parseProxyValue(c.value);
        EXPECT_EQ(entry.type, c.type);
        EXPECT_EQ(entry.hasCredentials, c.credentials);
        EXPECT_EQ(entry.host.find("s3"), std::string::npos);
    }
    EXPECT_TRUE(logged("Ignoring"));
    EXPECT_FALSE(logged("s3cr3t"));
    EXPECT_FALSE(logged("cr3t"));
}

}  // namespace
