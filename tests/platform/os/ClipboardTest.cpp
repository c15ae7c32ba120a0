#include <gtest/gtest.h>

#include "platform/os/Clipboard.h"

namespace {

TEST(MemoryClipboard, FormatsAreNumberedByNameFrom0xC000) {
    const auto clipboard = os::CreateMemoryClipboard();
    const uint32_t abs = clipboard->RegisterFormat("ZQSAbsList");
    const uint32_t box = clipboard->RegisterFormat("ZQSBoxList");
    EXPECT_EQ(abs, 0xC000u);
    EXPECT_EQ(box, 0xC001u);
    EXPECT_EQ(clipboard->RegisterFormat("zqsboxlist"), box);
    EXPECT_EQ(clipboard->RegisterFormat(""), 0u);
}

TEST(MemoryClipboard, DataGoesInAndOutOnlyWhileOpen) {
    const auto clipboard = os::CreateMemoryClipboard();
    const uint32_t box = clipboard->RegisterFormat("ZQSBoxList");
    const uint32_t eff = clipboard->RegisterFormat("ZQSEffList");
    const std::vector<uint8_t> bytes = {1, 2, 3};

    EXPECT_FALSE(clipboard->SetData(box, bytes));
    ASSERT_TRUE(clipboard->Open());
    EXPECT_TRUE(clipboard->Empty());
    EXPECT_TRUE(clipboard->SetData(box, bytes));
    clipboard->Close();

    EXPECT_TRUE(clipboard->HasFormat(box));
    EXPECT_FALSE(clipboard->HasFormat(eff));
    EXPECT_FALSE(clipboard->GetData(box).has_value());
    ASSERT_TRUE(clipboard->Open());
    EXPECT_EQ(clipboard->GetData(box), bytes);
    EXPECT_FALSE(clipboard->GetData(eff).has_value());
    EXPECT_TRUE(clipboard->Empty());
    EXPECT_FALSE(clipboard->HasFormat(box));
    clipboard->Close();
}

} // namespace
