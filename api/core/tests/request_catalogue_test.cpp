/*
 * Checks the tables that describe the requests of each server kind and the arguments they carry.
 * The tests look entries up by number, compare their signatures with literal pairs, and resolve
 * names back to numbers. The last test feeds the text notation straight to the parser, without a
 * catalogue. No server or connection is needed.
 */
#include "api/core/requests/request_catalogue.h"
#include "api/core/wire/wire_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Probes each number from 0 up to and including last(), so a gap in the numbering lowers the
// result.
int listed(const RequestCatalogue& catalogue)
{
    int count = 0;
    for (int n = 0; n <= catalogue.last(); ++n)
        count += catalogue.find(n) ? 1 : 0;
    return count;
}

TEST(RequestCatalogue, EachServerKindListsItsRequests)
{
    EXPECT_EQ(main_server_requests().last(), 185);
    // One less than last() because 27 is a gap: 1 to 185 without 27 makes 184.
    EXPECT_EQ(listed(main_server_requests()), 184);
    EXPECT_EQ(main_server_requests().find(27), nullptr);
    EXPECT_EQ(main_server_requests().find(0), nullptr);
    EXPECT_EQ(main_server_requests().find(186), nullptr);
    EXPECT_EQ(listed(database_server_requests()), 33);
    EXPECT_EQ(listed(third_server_requests()), 15);
    // Addresses are compared, so the lookup by kind must return the same object and not an equal
    // copy.
    EXPECT_EQ(&requests_of(ServerKind::database), &database_server_requests());
}

TEST(RequestCatalogue, SignaturesCarryTypesDirectionsAndRoles)
{
    struct Case {
        const RequestCatalogue& catalogue;
        int request;
        std::vector<ArgumentPair> pairs;
    };
    const Case cases[] = {
        {main_server_requests(), SvrCloseCab, {}},
        {main_server_requests(), SvrLogin, {{2, 0x71}, {2, 0x01}, {2, 0x01}, {2, 0x01}, {5, 0x01}}},
        {main_server_requests(), SvrRecRead, {{22, 0x01}, {2, 0x43}, {4, 0x02}}},
        {main_server_requests(), SvrGetFile,
            {{2, 0x01}, {2, 0x01}, {7, 0x01}, {7, 0x01}, {2, 0x12}, {13, 0x62}}},
        {main_server_requests(), SvrListOpen,
            {{5, 0x51}, {17, 0x02}, {5, 0x01}, {5, 0x01}, {5, 0x01}}},
        {main_server_requests(), 125, {{2, 0x01}, {2, 0x22}}},
        {main_server_requests(), 158,
            {{12, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {23, 1}, {23, 1}, {23, 1},
                {23, 1}, {16, 1}, {16, 1}, {16, 1}}},
        {database_server_requests(), DbTableOpen, {{78, 0x73}}},
        {database_server_requests(), DbServerStop, {{2, 0xA1}}},
        {database_server_requests(), DbTableClose, {{79, 0x81}}},
        {database_server_requests(), DbServerStat, {{2, 0x91}, {2, 0x12}}},
        {third_server_requests(), 11, {{2, 0x81}}},
    };
    for (const Case& c : cases) {
        const RequestEntry* entry = c.catalogue.find(c.request);
        // Ends the whole test on a missing entry, because the next line dereferences it.
        ASSERT_NE(entry, nullptr) << c.request;
        const auto arguments = entry->signature.arguments();
        EXPECT_EQ(std::vector<ArgumentPair>(arguments.begin(), arguments.end()), c.pairs)
            << c.request;
    }
}

TEST(RequestCatalogue, NamesFindNumbersAndDatabaseLabels)
{
    EXPECT_EQ(main_server_requests().find(SvrLogin)->name, "SvrLogin");
    EXPECT_EQ(main_server_requests().find(SvrGetFormNames)->name, "SvrGetFormNames");
    EXPECT_EQ(main_server_requests().find(9)->name, "SvrArchiveToCab");
    EXPECT_EQ(main_server_requests().number_of("SvrListSelectedCount"), 120);
    // Numbers 8 and 9 share this name, and the reverse lookup settles on 8.
    EXPECT_EQ(main_server_requests().number_of("SvrArchiveToCab"), 8);
    EXPECT_EQ(main_server_requests().number_of("Nothing"), std::nullopt);
    EXPECT_EQ(database_request_name(1), "DbCheckPerm");
    EXPECT_EQ(database_request_name(33), "DbVariableRecRead");
    // One past the 33 database requests gives an empty name, not an error.
    EXPECT_EQ(database_request_name(34), "");
    EXPECT_TRUE(third_server_requests().find(3)->name.empty());
    // Only the login's password is secret.
    for (int n = 1; n <= main_server_requests().last(); ++n) {
        // Passes over the gap at 27. The argument index counts from zero, so 3 is the fourth login
        // argument, and -1 marks a request without a secret.
        if (const RequestEntry* entry = main_server_requests().find(n)) {
            EXPECT_EQ(entry->secret_argument, n == SvrLogin ? 3 : -1) << n;
        }
    }
}

TEST(RequestCatalogue, NotationReadsOrIsRefused)
{
    const auto both = parse_signature(" 2<> rec , 13< tmpflag,79> ");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->count(), 3);
    EXPECT_EQ(both->pairs[0], (ArgumentPair {2, 0x43}));
    EXPECT_EQ(both->pairs[1], (ArgumentPair {13, 0x62}));
    // Three pairs were read, so the fourth element must still hold its default.
    EXPECT_EQ(both->pairs[3], (ArgumentPair {}));
    EXPECT_EQ(parse_signature("none")->count(), 0);
    // Type 79 is read above, while 80 and 0 are refused. The long text has 15 arguments, one more
    // than request 158 carries.
    for (const char* bad : {"", "2", "2> wobble", "80>", "0>", ">", "2>,,5>",
             "5>,5>,5>,5>,5>,5>,5>,5>,5>,5>,5>,5>,5>,5>,5>"})
        EXPECT_FALSE(parse_signature(bad)) << bad;
}

} // namespace
