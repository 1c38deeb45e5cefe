/*
 * Parses the configuration's version and address texts. version_parse splits off the build and
 * pre-release parts before reading the three numbers, and url_parse splits the scheme, authority,
 * port and path. Both use parse_number and report failure as a text quoting the input.
 */
#include "webview_shell/context.hpp"

#include <charconv>

namespace qorx::shell {

namespace {

std::expected<std::uint64_t, std::string> parse_number(std::string_view text) {
    // Only digits without a leading zero pass: "07", "" and "+7" fail, and a value that does not
    // fit in 64 bits makes from_chars fail too.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) {
        return std::unexpected(std::string("invalid number"));
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::unexpected(std::string("invalid number"));
    }
    return value;
}

bool is_identifier_list(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        // Each part between dots must be non-empty and use only ASCII letters, digits and "-", so
        // "rc.1" passes while "rc..1" and "rc." fail.
        const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty()) {
            return false;
        }
        for (char c : part) {
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                            (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

}  // namespace

std::expected<Version, std::string> version_parse(std::string_view text) {
    // A copy, because `text` is shortened below and the message must quote the whole input.
    const std::string whole(text);
    const auto fail = [&whole] {
        return std::unexpected(std::string("\"") + whole + "\" is not a semantic version");
    };
    Version version;
    // "+" is split off first so the build text may hold "-": "1.2.3-rc.1+b-5" gives build "b-5",
    // pre "rc.1" and numbers 1, 2 and 3.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = text.substr(plus + 1);
        if (!is_identifier_list(version.build)) {
            return fail();
        }
        text = text.substr(0, plus);
    }
    if (const auto minus = text.find('-'); minus != std::string_view::npos) {
        version.pre = text.substr(minus + 1);
        if (!is_identifier_list(version.pre)) {
            return fail();
        }
        text = text.substr(0, minus);
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return fail();
        }
        auto number = parse_number(text.substr(0, dot));
        if (!number) {
            return fail();
        }
        *fields[i] = *number;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

std::expected<Url, std::string> url_parse(std::string_view text) {
    const auto fail = [&] {
        return std::unexpected(std::string("\"") + std::string(text) +
                               "\" is not an absolute address");
    };
    const auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) {
        return fail();
    }
    Url url;
    url.scheme = text.substr(0, colon);
    for (char c : url.scheme) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.')) {
            return fail();
        }
    }
    std::string_view rest = text.substr(colon + 3);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (const auto port = authority.rfind(':'); port != std::string_view::npos) {
        auto number = parse_number(authority.substr(port + 1));
        if (!number || *number > 65535) {
            return fail();
        }
        url.port = static_cast<std::uint16_t>(*number);
        authority = authority.substr(0, port);
    }
    if (authority.empty()) {
        return fail();
    }
    url.host = authority;
    return url;
}

}  // namespace qorx::shell
