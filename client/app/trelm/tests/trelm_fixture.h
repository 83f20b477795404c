// The desktop client's tests: the client library's test fixture (every module reset around
// each test, the window layer's driver, an owner window, the main-server stand-in on an
// ephemeral loopback port) with an OMRA of the test's own.
#pragma once

#include "api/core/wire/list_objects.h"
#include "client/lib/tests/client_fixture.h"

class TrelmTest : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        std::filesystem::create_directories(dir.path() / "omra");
        zun_putenv("OMRA=" + dir.str("omra"));
    }

    static ErrorWord open_cabinet(const std::string& name)
    {
        cab_t cabinet;
        cabinet.cab_cabid = name;
        return api_send(KelGetServerKel(), SvrOpenCab, {&cabinet});
    }

    static std::int16_t open_list(int list_type, int append = 0)
    {
        std::int16_t id = -1;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListOpen, {list_type, &id, append, -1, 0}), 0u);
        return id;
    }
};
