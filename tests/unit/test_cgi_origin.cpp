#include "cgi_origin.h"

#include <gtest/gtest.h>

namespace
{

constexpr std::string_view HOST = "device.example:8080";

bool origin_is_foreign(std::string_view origin, std::string_view host = HOST)
{
    return cgi_origin_is_foreign({.host = host, .origin = origin});
}

bool referer_is_foreign(std::string_view referer, std::string_view host = HOST)
{
    return cgi_origin_is_foreign(
        {.host = host, .fetch_site = "", .origin = "", .referer = referer});
}

bool site_is_foreign(std::string_view site)
{
    return cgi_origin_is_foreign(
        {.host = HOST, .fetch_site = site, .origin = "", .referer = "http://other.example/"});
}

TEST(CgiOrigin, AcceptsRequestsWithoutHeaders)
{
    EXPECT_FALSE(cgi_origin_is_foreign({}));
    EXPECT_FALSE(origin_is_foreign(""));
}

TEST(CgiOrigin, ChecksSecFetchSite)
{
    EXPECT_FALSE(site_is_foreign("same-origin"));
    EXPECT_FALSE(site_is_foreign("none"));
    EXPECT_TRUE(site_is_foreign("same-site"));
    EXPECT_TRUE(site_is_foreign("cross-site"));
    EXPECT_TRUE(site_is_foreign("Same-Origin"));
    EXPECT_TRUE(site_is_foreign("same-origin, cross-site"));
}

TEST(CgiOrigin, ComparesTheOriginWithTheHost)
{
    EXPECT_FALSE(origin_is_foreign("http://device.example:8080"));
    EXPECT_FALSE(origin_is_foreign("https://device.example:8080"));
    EXPECT_FALSE(origin_is_foreign("http://Device.Example:8080"));
    EXPECT_TRUE(origin_is_foreign("http://device.example"));
    EXPECT_TRUE(origin_is_foreign("http://device.example:80"));
    EXPECT_TRUE(origin_is_foreign("http://other.example:8080"));
    EXPECT_TRUE(origin_is_foreign("http://device.example:8080.other.example"));
}

TEST(CgiOrigin, FillsInTheDefaultPort)
{
    EXPECT_FALSE(origin_is_foreign("http://device.example", "device.example:80"));
    EXPECT_FALSE(origin_is_foreign("http://device.example:80", "device.example"));
    EXPECT_FALSE(origin_is_foreign("https://device.example", "device.example:443"));
    EXPECT_TRUE(origin_is_foreign("https://device.example", "device.example:80"));
    EXPECT_FALSE(origin_is_foreign("http://[::1]", "[::1]:80"));
}

TEST(CgiOrigin, RejectsAnInvalidOrigin)
{
    for (const char *origin : {"null", "x", "://", "http://", "device.example:8080"}) {
        EXPECT_TRUE(origin_is_foreign(origin)) << origin;
        EXPECT_TRUE(origin_is_foreign(origin, "")) << origin;
    }
}

TEST(CgiOrigin, ChecksTheOriginEvenIfSecFetchSiteMatches)
{
    EXPECT_TRUE(cgi_origin_is_foreign({.host = HOST,
                                       .fetch_site = "same-origin",
                                       .origin = "http://other.example",
                                       .referer = ""}));
}

TEST(CgiOrigin, ChecksTheRefererIfTheOthersAreMissing)
{
    EXPECT_FALSE(referer_is_foreign("http://device.example:8080/vesk-cgi/sonobrik.cgi?x=1"));
    EXPECT_FALSE(referer_is_foreign("http://device.example:8080?x"));
    EXPECT_TRUE(referer_is_foreign("http://other.example/http://device.example:8080/"));
    EXPECT_TRUE(referer_is_foreign("http://device.example:8080@other.example/"));
    EXPECT_TRUE(referer_is_foreign("http://other.example#@device.example:8080"));
    EXPECT_TRUE(referer_is_foreign("about:blank"));
}

TEST(CgiOrigin, RecognisesABrowserThatHidesTheOrigin)
{
    constexpr std::string_view BROWSER = "Mozilla/5.0 (X11; Linux x86_64)";
    EXPECT_TRUE(cgi_origin_is_hidden({.host = HOST, .user_agent = BROWSER}));
    EXPECT_TRUE(cgi_origin_is_hidden({.host = HOST, .language = "en"}));
    EXPECT_FALSE(cgi_origin_is_hidden({.host = HOST, .user_agent = "curl/7.88.1"}));
    EXPECT_FALSE(cgi_origin_is_hidden({.host = HOST}));
    EXPECT_FALSE(cgi_origin_is_hidden({.fetch_site = "none", .user_agent = BROWSER}));
    EXPECT_FALSE(cgi_origin_is_hidden({.origin = "http://x", .user_agent = BROWSER}));
    EXPECT_FALSE(cgi_origin_is_hidden({.referer = "http://x", .user_agent = BROWSER}));
}

} // namespace
