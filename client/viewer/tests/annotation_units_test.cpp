/*
 * Checks the conversion of annotation records between pixels and thousandths of an inch, and of
 * colours between list index and COLORREF. The conversions rewrite the record in place, using the
 * device resolution and draw scale set beforehand. Those settings are not part of the record, so
 * the fixture resets them before and after each test.
 */
#include "client/viewer/annotation/annotation_units.h"
#include "client/viewer/raster/device_resolution.h"

#include <gtest/gtest.h>

namespace {

class AnnotationUnits : public ::testing::Test {
protected:
    void SetUp() override { device_resolution_reset(); }
    void TearDown() override { device_resolution_reset(); }
};

ann_t annotation_units_record_of(char kind, std::int16_t x, std::int16_t y, std::int16_t code1, std::int16_t code2)
{
    ann_t record;
    record.ann_type = kind;
    record.ann_x = x;
    record.ann_y = y;
    record.ann_code1 = code1;
    record.ann_code2 = code2;
    return record;
}

TEST_F(AnnotationUnits, BoxesGoToMilsAndComeBackAtAnotherResolution)
{
    set_device_dpi(96, 96);
    set_draw_scale(1.0);
    ann_t box = annotation_units_record_of(ann_opaque_box, 48, 96, 96, 24);
    // 48 pixels at 96 dpi are 48 * 1000 / 96 = 500. Going back at 200 dpi, 500 * 200 / 1000 = 100.
    ASSERT_EQ(ann_to_mils(box), 1);
    EXPECT_EQ(box.ann_x, 500);
    EXPECT_EQ(box.ann_y, 1000);
    EXPECT_EQ(box.ann_code1, 1000);
    EXPECT_EQ(box.ann_code2, 250);
    set_device_dpi(200, 200);
    ASSERT_EQ(ann_from_mils(box), 1);
    EXPECT_EQ(box.ann_x, 100);
    EXPECT_EQ(box.ann_y, 200);
    EXPECT_EQ(box.ann_code1, 200);
    EXPECT_EQ(box.ann_code2, 50);
}

TEST_F(AnnotationUnits, ShapesAndPointSizesStayAndBigValuesSaturate)
{
    set_device_dpi(96, 96);
    set_draw_scale(1.0);
    // The position is converted for both kinds, but the codes of a checkmark and the 14 of a text
    // are not lengths in pixels and keep their values.
    ann_t check = annotation_units_record_of(ann_checkmark, 96, 96, 2, 7);
    ann_t text = annotation_units_record_of(ann_text, 96, 96, 14, 0);
    ann_to_mils(check);
    ann_to_mils(text);
    EXPECT_EQ(check.ann_code1, 2);
    EXPECT_EQ(check.ann_code2, 7);
    EXPECT_EQ(text.ann_code1, 14);
    EXPECT_EQ(text.ann_x, 1000);
    // 30000 pixels are 312500 thousandths: held at the field's limit, not wrapped.
    ann_t line = annotation_units_record_of(ann_line, 30000, -30000, 30000, 0);
    ann_to_mils(line);
    EXPECT_EQ(line.ann_x, 32767);
    EXPECT_EQ(line.ann_y, -32768);
    EXPECT_EQ(line.ann_code1, 32767);
}

TEST_F(AnnotationUnits, ColoursByIndexAndBack)
{
    struct Case {
        AnnColor index;
        win::COLORREF colour;
    };
    for (const auto& c : {Case {0, 0xFFFFFF}, Case {1, 0}, Case {2, 0x0000FF}, Case {5, 0x00FFFF}, Case {7, 0xFF00FF}}) {
        EXPECT_EQ(ann_idx2rgb(c.index), c.colour);
        EXPECT_EQ(ann_rgb2idx(c.colour), c.index);
    }
    // An index outside the list gives black, and a colour that is not in the list gives index 1,
    // also black, so such values do not survive a round trip.
    EXPECT_EQ(ann_idx2rgb(9), 0u);
    EXPECT_EQ(ann_idx2rgb(-1), 0u);
    EXPECT_EQ(ann_rgb2idx(0x0080FF), 1); // orange
}

} // namespace
