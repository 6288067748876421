#include "platform/foundation/ProxySettings.h"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/foundation/Log.h"
#include "platform/foundation/TextUtilities.h"
#include "platform/foundation/URL.h"

namespace platform {
namespace {

struct Authority {
    std::string scheme;  // lower case, empty when absent
    std::string host;    // lower case, without IPv6 brackets
    std::optional<int> port;
    bool hasCredentials = false;
};

// Where the scheme's "://" begins; npos when the text before the first one is no scheme
// (letters, digits, "+", "-" and "." only), as when a password holds "://".
size_t schemeEnd(std::string_view text) {
    const size_t sep = text.find("://");
    if (sep == 0 || sep == std::string_view::npos) return std::string_view::npos;
    for (char c : text.substr(0, sep))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::string_view::npos;
    return sep;
}

// Splits "scheme://user:pass@host:port/path" far enough for proxy decisions. An "@"
// after the authority means a password holding "/", "?" or "#": no reading is sure.
std::optional<Authority> splitAuthority(std::string_view text) {
    Authority out;
    text = trimWhitespace(text);
    if (auto sep = schemeEnd(text); sep != std::string_view::npos) {
        out.scheme = asciiLowercase(text.substr(0, sep));
        text.remove_prefix(sep + 3);
    }
    const size_t end = text.find_first_of("/?#");
    if (end != std::string_view::npos && text.find('@', end) != std::string_view::npos)
        return std::nullopt;
    text = text.substr(0, end);
    if (auto at = text.rfind('@'); at != std::string_view::npos) {
        out.hasCredentials = true;
        text.remove_prefix(at + 1);
    }
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = asciiLowercase(text.substr(1, close - 1));
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            portText = rest.substr(1);
        }
    } else {
        auto colon = text.rfind(':');
        out.host = asciiLowercase(text.substr(0, colon));
        if (colon != std::string_view::npos) portText = text.substr(colon + 1);
    }
    if (out.host.empty()) return std::nullopt;
    if (!portText.empty()) {
        int port = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535) return std::nullopt;
            port = port * 10 + (c - '0');
        }
        if (port <= 0 || port > 65535) return std::nullopt;
        out.port = port;
    }
    return out;
}

// The setting as it may be logged: a user and password before "@" are left out.
std::string withoutCredentials(std::string_view value) {
    // Up to the last "@" anywhere: a password may hold any character.
    const size_t scheme = schemeEnd(value);
    const size_t begin = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t at = value.rfind('@');
    if (at == std::string_view::npos || at < begin) return std::string(value);
    return std::string(value.substr(0, begin)) + "***@" + std::string(value.substr(at + 1));
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

ProxyEntry ProxySettings::parseProxyValue(const std::string& value) {
    if (trimWhitespace(value).empty()) return {};
    auto parts = splitAuthority(value);
    if (!parts) {
        PLATFORM_LOG_WARN("Ignoring unreadable proxy setting '{}'", withoutCredentials(value));
        return {};
    }
    ProxyEntry entry;
    const std::string& scheme = parts->scheme;
    if (scheme.empty() || scheme == "http") {
        entry.type = ProxyType::HTTP;
        entry.port = parts->port.value_or(80);
    } else if (scheme == "https") {
        entry.type = ProxyType::HTTPS;
        entry.port = parts->port.value_or(443);
    } else if (scheme.starts_with("socks")) {
        entry.type = ProxyType::SOCKS;
        entry.port = parts->port.value_or(1080);
    } else {
        PLATFORM_LOG_WARN("Ignoring proxy setting of unknown kind '{}'", withoutCredentials(value));
        return {};
    }
    entry.host = parts->host;
    entry.hasCredentials = parts->hasCredentials;
    return entry;
}

bool ProxySettings::isExcluded(const std::string& host, const std::string& noProxyList) {
    const std::string name = asciiLowercase(host);
    std::string_view list = noProxyList;
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = trimWhitespace(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (item == "*") return true;
        // A port in the list narrows nothing here: the entry names the host.
        if (auto parts = splitAuthority(item)) {
            std::string_view domain = parts->host;
            if (domain.starts_with("*.")) domain.remove_prefix(2);
            if (domain.starts_with(".")) domain.remove_prefix(1);
            if (domain.empty()) continue;
            if (name == domain) return true;
            if (name.size() > domain.size() && name.ends_with(domain) &&
                name[name.size() - domain.size() - 1] == '.')
                return true;
        }
    }
    return false;
}

std::vector<ProxyEntry> ProxySettings::proxiesForURL(const std::string& url) {
    auto parsed = URL::parse(url);
    if (!parsed || parsed->host().empty()) return {ProxyEntry{}};
    const std::string scheme = parsed->schemeLowercased();
    std::string setting;
    if (scheme == "https") {
        setting = environment("https_proxy");
        if (setting.empty()) setting = environment("HTTPS_PROXY");
    } else if (scheme == "http") {
        setting = environment("http_proxy");
    }
    if (setting.empty()) return {ProxyEntry{}};
    std::string noProxy = environment("no_proxy");
    if (noProxy.empty()) noProxy = environment("NO_PROXY");
    if (isExcluded(parsed->host(), noProxy)) return {ProxyEntry{}};
    return {parseProxyValue(setting)};
}

}  // namespace platform
