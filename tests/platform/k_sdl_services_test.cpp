// URL launch and the capability table without a display. The URL goes to
// the fake xdg-open of the tests, as one argument and only for the allowed
// schemes. The clipboard needs an X server: kestrun_harness clipboard.
#include "platform/k_internal.h"

#include "tests/platform/t_fake_programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

TEST(KUrl, OnlyWebAndMailAddresses)
{
    const char* allowed[] = {"https://example.invalid/a b;x", "http://example.invalid",
                             "mailto:someone@example.invalid", "HTTPS://EXAMPLE.INVALID"};
    const char* refused[] = {"-x",
                             "--help",
                             "file:///etc/passwd",
                             "/usr/bin/xterm",
                             "javascript:alert(1)",
                             " https://example.invalid",
                             "https://example.invalid/\nsecond line",
                             "http:/example.invalid",
                             "",
                             nullptr};
    for (const char* url : allowed)
        EXPECT_TRUE(k_url_allowed(url)) << url;
    for (const char* url : refused)
        EXPECT_FALSE(k_url_allowed(url)) << (url != nullptr ? url : "(null)");
}

class KUrlLaunch : public TFakeProgramsTest {};

TEST_F(KUrlLaunch, TheHandlerGetsTheAddressAsOneArgument)
{
    // A refused address starts nothing: no thread, no copy of the address.
    uint64_t before = c_mem_total();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kestrun_url_launch("-x"));
    EXPECT_FALSE(kestrun_url_launch("file:///etc/passwd"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "KESTRUN Error: only http, https and mailto addresses are opened\n"
              "KESTRUN Error: only http, https and mailto addresses are opened\n");
    EXPECT_EQ(c_mem_total(), before);
    ASSERT_TRUE(kestrun_url_launch("https://example.invalid/a b;x"));
    // The handler writes its line in pieces: wait for the whole of it.
    EXPECT_TRUE(wait_for([this] {
        std::string log = logged();
        return !log.empty() && log.back() == '\n';
    }));
    EXPECT_EQ(logged(), "xdg-open [https://example.invalid/a b;x]\n");
}

TEST(KCapabilities, FixedValues)
{
    const uint32_t wanted[] = {256, 256, 3, 1, 1, 0, 0, 1, 1, 1};
    for (uint32_t i = 0; i < 10; i++)
        EXPECT_EQ(kestrun_support_functionality(i), wanted[i]) << i;
    EXPECT_EQ(kestrun_support_functionality(10), 0u);
    EXPECT_EQ(kestrun_support_functionality(0xFFFFFFFF), 0u);
}

} // namespace
