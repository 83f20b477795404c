/*
 * Checks the conversion between stored records and the elements that lists show. The first test
 * stores a page with a description and an annotation, turns it into a list element and gets the
 * full record back through the store. The second converts a cabinet record to an element and back
 * with no store at all, passing in the rights as an extra.
 */
#include "outside/kelsvr/tables/elements.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(Elements, PagesShowSideAnnotationMarkAndDescriptionAndComeBackWhole)
{
    TempDir dir;
    {
        tables::TableStore store;
        tables::Scope scope;
        scope.connection = 1;
        ASSERT_EQ(store.open_host(dir.str("h"), scope.host), 0);
        ASSERT_EQ(store.open_cabinet(dir.str("c"), scope.cabinet), 0);
        tables::StaticRecord page = image_t {};
        auto& p = std::get<image_t>(page);
        p.image_docid = "D";
        p.image_docseq = 1;
        p.image_type = 'T';
        p.image_comp = 0x24;
        p.image_volume = "*ON";
        const std::string text = "front page";
        // The page number is left zero, so the add fills in 1 and returns it in page; the
        // annotation below needs that number to attach to this page.
        ASSERT_EQ(store.add(scope, 10051, page, &text), 0);
        tables::StaticRecord note = ann_t {};
        std::get<ann_t>(note).ann_docid = "D";
        std::get<ann_t>(note).ann_docseq = 1;
        std::get<ann_t>(note).ann_page = std::get<image_t>(page).image_page;
        ASSERT_EQ(store.add(scope, 10053, note, nullptr), 0);

        tables::ListElement element;
        ASSERT_EQ(tables::element_of(store, scope, LIST_PAGES, page, 0, element), 0);
        const IPage& shown = std::get<IPage>(element);
        EXPECT_EQ(shown.page, 1);
        // The element shows only 0x20 of the stored 0x24, yet the round trip below must give back
        // the whole record.
        EXPECT_EQ(shown.ch1, 0x20);
        EXPECT_EQ(shown.ch2, 'Y');
        EXPECT_EQ(shown.text1, "*ON");
        EXPECT_EQ(shown.text2, "front page");

        tables::StaticRecord back;
        ASSERT_EQ(tables::record_of(store, scope, LIST_PAGES, element, back), 0);
        EXPECT_EQ(std::get<image_t>(back), std::get<image_t>(page));
        // An image record does not belong in a list of users, so the call answers 105.
        EXPECT_EQ(tables::element_of(store, scope, LIST_USERS, page, 0, element),
            tables::error_not_found);
    }
}

TEST(Elements, CabinetsCarryTheRightsMask)
{
    cab_t cabinet;
    cabinet.cab_cabid = "ACCOUNTS";
    cabinet.cab_cabno = 2;
    cabinet.cab_desc = "Accounts";
    tables::ElementExtras extras;
    extras.rights = 0x21;
    const auto element = tables::record_to_element(LIST_CABINETS, cabinet, extras);
    ASSERT_TRUE(element);
    EXPECT_EQ(std::get<ICabinet>(*element).long1, 0x21);
    EXPECT_EQ(std::get<ICabinet>(*element).cabid, "ACCOUNTS");
    const auto record = tables::element_to_record(LIST_CABINETS, *element);
    ASSERT_TRUE(record);
    EXPECT_EQ(std::get<cab_t>(*record).cab_cabno, 2);
}

} // namespace
