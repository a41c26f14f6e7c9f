// The string table of rkresource, read straight from the built library through
// its two exported symbols. The identifier lists and the spot-check texts below are this test's
// own copy of what each component expects to find.
#include "test_root.h"

#include <rkplatform/resource.h>
#include <rkplatform/strings.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// User-interface library: the help file name, the caption of its message
// boxes and its numbered messages.
const std::vector<UINT> kUserInterfaceIds = {
    200,  2009, 2019, 2070, 2071, 2072, 2077, 2079, 2080, 2081, 2086, 2087,
    2088, 2089, 2099, 2100, 2131, 2133, 2138, 2140, 2141, 2142, 2146,
};

// USB language monitor (its messages, its printer error table and its service requests),
// shown also by the tray client in resource mode.
const std::vector<UINT> kUsbMonitorIds = {
    // messages with fixed wording
    2, 4, 6, 7, 8, 12, 13, 14, 15, 16, 17, 20, 21, 28, 31, 32, 33, 34, 35, 47, 53, 59,
    2087, 2088, 2206, 2207, 2208, 2209,
    // named without a text: error messages, command-file failures, communication failure,
    // captions
    48, 51, 54, 67, 68, 69, 2210, 2211, 2212, 2213, 2214, 8136, 2541, 2542,
};

// Network language monitor (its messages and its printer error table).
const std::vector<UINT> kNetworkMonitorIds = {
    57,  69,  502, 503, 509, 510, 511, 512, 513, 514, 515, 516, 517, 518, 519, 520, 521,
    522, 523, 524, 525, 526, 527, 528, 529, 530, 531, 532, 533, 534, 535, 536, 538, 539,
    540, 541, 542, 545, 546, 547,
};

// Captions, passed as the short title of a notification (at most 64 characters) or
// used as a message box caption.
const std::vector<UINT> kCaptionIds = {547, 2009, 2541, 2542};

struct SpotCheck {
    UINT id;
    std::u16string_view text;
};

// Exact texts the components quote.
const SpotCheck kSpotChecks[] = {
    // USB monitor
    {2, u"An error has occurred at the printer.\r\n\r\nThe printer is either OUT OF CARD or OUT OF RIBBON.\nCorrect the error and press the Printer button to continue.\nPress Cancel button to cancel the current operation."},
    {4, u"\nThe Printer is OUT OF RIBBON!\nCorrect the error and press the printer button to continue.\nPress OK to cancel the current job."},
    {8, u"\nPRINT HEAD IS OPEN!\nClose the printhead and press the printer button to continue.\nPress  OK  to cancel the current job."},
    {15, u"\nLID OPEN!\nThe printer Lid is open.\nThe Lid covering the print engine and flipper must be closed\nbefore resuming operation.\nAfter closing the Lid, press the Printer button to Continue.\nPress the OK button to cancel the print job."},
    {31, u"\nThe feeder is Empty.\nLoad cards in feeder and try again, or \nPress OK to cancel the current operation."},
    {53, u"Please  remove ribbon to continue with current  process"},
    {59, u"Printer is offline.\nJob is deleted from spooler."},
    {2206, u"Low ribbon Alert!\nPlease be ready to replace the ribbon soon."},
    {2209, u"There is either no ribbon or an unknown ribbon installed in the printer.\nPlease install the proper ribbon in the printer."},
    // firmware download and USB monitor (the same texts in both)
    {2087, u"Error opening bin file"},
    {2088, u"Unable to obtain file size.Cannot continue with Firmware Download"},
    // network monitor
    {57, u"There is error reading or writing from printer.\nPlease power cycle the printer.\nDelete any jobs from spooler."},
    {502, u"Error openning file."},
    {510, u"An error has occurred at the printer.\r\n\r\nThe printer is either OUT OF CARD or OUT OF RIBBON.\nCorrect the error OR press the OK button to cancel the current operation."},
    {513, u"Ribbon low Alert!\nRemaining ribbon count is : "},
    {518, u"\nThe Printer is out of ribbon or the ribbon has broken.\nCorrect the error to continue \n orPress OK to cancel the current job."},
    {523, u"Please  remove ribbon to continue with current  process."},
    {532, u"\nEncoding Error.\nAn error has occured during the Encoding process.\nSelect the printer button to clear the error \n\n or Presst OK to cancel the current job."},
    {547, u"Card Printer Error"},
    // user interface
    {2019, u"System Error"},
    {2070, u"Invalid Character for encoding"},
    {2071, u"Exceeding number of characters that could be encoded on track"},
    {2072, u"Offset could not be more than 24."},
    {2077, u"No data to encode."},
    {2079, u"Firmware DownLoaded Successfully..."},
    {2099, u"Incorrect  firmware file.\nPlease select correct firmware file."},
    {2100, u"The Bitmap must be a monochrome(1 bpp)."},
    {2131, u"You have entered an invalid value.Enter a valid count."},
    {2133, u"Please wait until the printer Resets and Initializes.\n"},
    {2138, u"Invalid coordinates."},
    {2142, u"Sending file...Please wait..."},
};

// A text made readable in a failure message: control characters written as escapes.
std::string shown(std::u16string_view text)
{
    std::string out;
    for (char c : rk::platform::to_utf8(text)) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    return "\"" + out + "\"";
}

class ResourceTable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string path = rk::test::built_library("librkresource.so").string();
        library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_) {
            error_ = dlerror();
            return;
        }
        table_ = static_cast<const RK_STRING_RESOURCE*>(dlsym(library_, RK_STRING_TABLE_SYMBOL));
        const auto* count = static_cast<const UINT*>(dlsym(library_, RK_STRING_COUNT_SYMBOL));
        if (!table_ || !count) {
            error_ = "symbol missing";
            table_ = nullptr;
            return;
        }
        count_ = *count;
    }

    static void TearDownTestSuite()
    {
        if (library_)
            dlclose(library_);
        library_ = nullptr;
        table_ = nullptr;
        count_ = 0;
    }

    void SetUp() override
    {
        ASSERT_NE(library_, nullptr) << "librkresource.so not loaded: " << error_;
        ASSERT_NE(table_, nullptr) << error_;
        ASSERT_GT(count_, 0u);
    }

    static std::vector<RK_STRING_RESOURCE> rows() { return {table_, table_ + count_}; }

    // The text of `id`, or null when the table has no such row.
    static const WCHAR* find(UINT id)
    {
        for (UINT i = 0; i < count_; ++i)
            if (table_[i].id == id)
                return table_[i].text;
        return nullptr;
    }

    static inline void* library_ = nullptr;
    static inline std::string error_;
    static inline const RK_STRING_RESOURCE* table_ = nullptr;
    static inline UINT count_ = 0;
};

void expect_present(const std::vector<UINT>& ids, const WCHAR* (*find)(UINT), const char* who)
{
    for (UINT id : ids)
        EXPECT_NE(find(id), nullptr) << who << " uses id " << id << ", missing from the table";
}

TEST_F(ResourceTable, IdsAreUnique)
{
    std::set<UINT> seen;
    for (const auto& row : rows())
        EXPECT_TRUE(seen.insert(row.id).second) << "id " << row.id << " appears twice";
}

TEST_F(ResourceTable, IdsAreSixteenBitAndSorted)
{
    const auto all = rows();
    for (const auto& row : all)
        EXPECT_LE(row.id, 0xFFFFu) << "id " << row.id;
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const auto& a, const auto& b) { return a.id < b.id; }));
}

TEST_F(ResourceTable, EveryTextIsNonEmpty)
{
    for (const auto& row : rows()) {
        ASSERT_NE(row.text, nullptr) << "id " << row.id;
        EXPECT_FALSE(rk::platform::wide_view(row.text).empty()) << "id " << row.id;
    }
}

TEST_F(ResourceTable, EveryTextFitsTheTrayClientBuffer)
{
    // The tray client loads texts into a buffer of 1024 characters, terminator included.
    for (const auto& row : rows())
        EXPECT_LT(rk::platform::wide_view(row.text).size(), 1024u) << "id " << row.id;
}

TEST_F(ResourceTable, CaptionsAreShortTitles)
{
    for (UINT id : kCaptionIds) {
        const WCHAR* text = find(id);
        ASSERT_NE(text, nullptr) << "caption " << id;
        const auto view = rk::platform::wide_view(text);
        EXPECT_LE(view.size(), 64u) << "caption " << id << " " << shown(view);
        EXPECT_EQ(view.find_first_of(u"\r\n"), std::u16string_view::npos)
            << "caption " << id << " " << shown(view);
    }
}

TEST_F(ResourceTable, QuotedTextsAreExact)
{
    for (const auto& check : kSpotChecks) {
        const WCHAR* text = find(check.id);
        ASSERT_NE(text, nullptr) << "id " << check.id;
        EXPECT_EQ(rk::platform::wide_view(text), check.text)
            << "id " << check.id << "\n  table: " << shown(rk::platform::wide_view(text))
            << "\n  expected: " << shown(check.text);
    }
}

TEST_F(ResourceTable, UserInterfaceIdsArePresent)
{
    expect_present(kUserInterfaceIds, &ResourceTable::find, "user-interface library");
}

TEST_F(ResourceTable, UsbMonitorIdsArePresent)
{
    expect_present(kUsbMonitorIds, &ResourceTable::find, "USB language monitor");
}

TEST_F(ResourceTable, NetworkMonitorIdsArePresent)
{
    expect_present(kNetworkMonitorIds, &ResourceTable::find, "network language monitor");
}

TEST_F(ResourceTable, EveryRowIsNamedByAComponent)
{
    std::set<UINT> named(kUserInterfaceIds.begin(), kUserInterfaceIds.end());
    named.insert(kUsbMonitorIds.begin(), kUsbMonitorIds.end());
    named.insert(kNetworkMonitorIds.begin(), kNetworkMonitorIds.end());
    for (const auto& row : rows())
        EXPECT_TRUE(named.count(row.id)) << "id " << row.id << " is named by no component";
}

} // namespace
