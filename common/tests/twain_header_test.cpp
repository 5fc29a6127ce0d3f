// Our TWAIN definitions against an independent reference header: every constant's
// value and every structure's size and field offsets.
#include <gtest/gtest.h>

#include "px/twain.h"

#include "twain_layout_table.h"
#include "twain_reference_list.h"

namespace {

// Both these tables and the reference ones come from the same name lists, so entries pair up index
// by index.
const TwainNameValue kOurConstants[] = {PX_TWAIN_CONSTANTS(PX_TABLE_CONSTANT)};
const TwainNameValue kOurLayouts[] = {PX_TWAIN_LAYOUTS(PX_TABLE_SIZE, PX_TABLE_FIELD)};

void ExpectSameTable(const TwainNameValue* ours, size_t ourCount, const TwainNameValue* ref, size_t refCount)
{
    // A count mismatch returns from the helper before the indexed loop runs.
    ASSERT_EQ(ourCount, refCount);
    for (size_t i = 0; i < ourCount; ++i) {
        // Names must match in order before values are compared. A mismatch stops the walk instead
        // of reporting every later entry.
        ASSERT_STREQ(ours[i].name, ref[i].name);
        EXPECT_EQ(ours[i].value, ref[i].value) << ours[i].name;
    }
}

}  // namespace

TEST(TwainHeader, ConstantsMatchTheReference)
{
    ExpectSameTable(kOurConstants, sizeof kOurConstants / sizeof kOurConstants[0], kReferenceConstants,
                    kReferenceConstantCount);
}

TEST(TwainHeader, StructureLayoutsMatchTheReference)
{
    ExpectSameTable(kOurLayouts, sizeof kOurLayouts / sizeof kOurLayouts[0], kReferenceLayouts,
                    kReferenceLayoutCount);
}

// The shared list records only Count for this structure, so the EOJ offset and total size are
// pinned here.
TEST(TwainHeader, PendingXfersCarriesItsCountAndJobField)
{
    EXPECT_EQ(offsetof(TW_PENDINGXFERS, EOJ), 2u);
    EXPECT_EQ(sizeof(TW_PENDINGXFERS), 6u);
}
