/*
 * Exercises device selection, per-user default devices and device options through the client API
 * against a running server. The helpers wrap single requests and turn an error into an absent
 * value, while checks that need the error number call api_send directly. Device rows and users are
 * written straight into the host's stores, and a login comes before the requests that depend on
 * them. The last test moves a session's settings from one host to another, with the client holding
 * them in between.
 */
#include "api/core/wire/password_scramble.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"

using KelServerDevices = KelServerTest;

namespace {

// An absent name goes out as an empty slot and asks for the class's whole option text. An error
// comes back as nullopt, so comparing with a string, even an empty one, also checks that the
// request succeeded.
std::optional<std::string> get_option(char device_class, std::optional<std::string> name)
{
    std::string value;
    if (api_send(KelGetServerKel(), SvrGetOption,
            {device_class, name ? WireSlot(&*name) : WireSlot(), &value})
        != 0)
        return std::nullopt;
    return value;
}

// The strings are taken by value because the slots point at them for the length of the call. An
// empty value with a name is stored as that option's value; an empty value without a name resets
// the class.
ErrorWord set_option(char device_class, std::optional<std::string> name, std::string value)
{
    return api_send(KelGetServerKel(), SvrSetOption,
        {device_class, name ? WireSlot(&*name) : WireSlot(), &value});
}

std::optional<std::string> current_device(char device_class)
{
    std::string name;
    if (api_send(KelGetServerKel(), SvrGetDevice, {device_class, &name}) != 0)
        return std::nullopt;
    return name;
}

// Bypasses the requests and stores the row in the host's tables. The class names the kind of
// device, the key has the form host!device, and the value is the description shown in lists.
void add_device(kelsvr::Host& host, const std::string& row, const std::string& key,
    const std::string& description)
{
    abva_t record;
    record.abva_class = row;
    record.abva_key = key;
    record.abva_value = description;
    host.tables->store_setup_row(record);
}

} // namespace

TEST_F(KelServerDevices, DevicesAreSelectedAndKeptAsUserDefaults)
{
    start();
    add_device(host("north"), "RESOURCE_P", "north!laser", "Laser");
    add_device(host("north"), "RESOURCE_P", "north!wide", "Wide");
    ASSERT_EQ(login(), 0u);
    // Nothing has been selected yet, so the request fails and the helper gives nullopt.
    EXPECT_EQ(current_device('S'), std::nullopt);
    // Class 0 with no name selects for several classes at once: afterwards the scanner and the
    // printer both have a device, the printer being the first row added.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSelectDevice, {0, WireSlot()}), 0u);
    EXPECT_EQ(current_device('S'), "north!ZUN Virtual Scanner");
    EXPECT_EQ(current_device('P'), "north!laser");
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // while the request runs. Class O still has no device after the selection and answers 74.
    EXPECT_EQ(KelErrNo(api_send(
                  KelGetServerKel(), SvrGetDevice, {'O', &*std::make_unique<std::string>()})),
        74);

    std::string user = "admin", wide = "north!wide", missing = "north!none", out;
    // Without a stored default the answer is 105, which differs from the 74 for a device that does
    // not exist.
    EXPECT_EQ(KelErrNo(api_send(KelGetServerKel(), SvrGetUserDefault, {'P', &user, &out})), 105);
    EXPECT_EQ(KelErrNo(api_send(KelGetServerKel(), SvrSetUserDefault, {'P', &user, &missing})), 74);
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSetUserDefault, {'P', &user, &wide}), 0u);
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetUserDefault, {'P', &user, &out}), 0u);
    EXPECT_EQ(out, "north!wide");
    // The class is given without a name, so the user's stored default decides: north!wide replaces
    // the laser chosen earlier.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSelectDevice, {'P', WireSlot()}), 0u);
    EXPECT_EQ(current_device('P'), "north!wide");
    // A name given outright wins over the stored default.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSelectDevice,
                  {'P', &*std::make_unique<std::string>("north!laser")}),
        0u);
    EXPECT_EQ(current_device('P'), "north!laser");

    // The device list of a class.
    std::int16_t list = -1;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {int(LIST_RESOURCES), &list, 0, -1, 0}), 0u);
    // The list has to be open first, since this request fills it by its number. The count of 2
    // below is the two printer rows added at the start.
    ASSERT_EQ(api_send(KelGetServerKel(), 64, {'P', list}), 0u);
    std::int32_t count = 0;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListCount, {list, &count}), 0u);
    EXPECT_EQ(count, 2);
    IResource entry;
    // Positions count from 0, so position 1 is the second printer.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListGetPos, {list, 1, &entry}), 0u);
    EXPECT_EQ(entry.text1.view(), "north!wide");
    EXPECT_EQ(entry.text3.view(), "Wide");
    EXPECT_EQ(api_send(KelGetServerKel(), SvrListClose, {list}), 0u);
}

TEST_F(KelServerDevices, OnlyTheAdministratorChangesAnotherUsersDefault)
{
    start();
    kelsvr::Host& north = host("north");
    ssuser_t ann;
    // A user needs both a record and a password before logging in; the password store takes the
    // scrambled form.
    ann.ssuser_userid = "ann";
    ASSERT_TRUE(north.tables->store_user(ann));
    ASSERT_TRUE(north.passwords.set("ann", KelEncrypt("apple")));
    ASSERT_EQ(login("127.0.0.1", "apple", "ann"), 0u);
    std::string admin = "admin", scanner = "north!ZUN Virtual Scanner";
    EXPECT_EQ(
        KelErrNo(api_send(KelGetServerKel(), SvrSetUserDefault, {'S', &admin, &scanner})), 40);
    // Ann's session has to end before the administrator logs in and makes the same kind of change
    // with success.
    ASSERT_EQ(logout(), 0u);
    ASSERT_EQ(login(), 0u);
    std::string user = "ann";
    EXPECT_EQ(api_send(KelGetServerKel(), SvrSetUserDefault, {'S', &user, &scanner}), 0u);
}

TEST_F(KelServerDevices, OptionsRoundTripOverTheirDefaults)
{
    start();
    ASSERT_EQ(login(), 0u);
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSelectDevice, {0, WireSlot()}), 0u);
    EXPECT_EQ(get_option('S', "DPI"), "300");
    ASSERT_EQ(set_option('S', "DPI", "600"), 0u);
    // An empty string is a value of its own here: it is read back as empty and does not fall back
    // to the default.
    ASSERT_EQ(set_option('S', "Display on Scan", ""), 0u);
    EXPECT_EQ(get_option('S', "DPI"), "600");
    EXPECT_EQ(get_option('S', "Display on Scan"), "");
    std::string name = "DPI", value;
    // The default is asked for while 600 is set, which shows that setting an option leaves its
    // default alone.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetOptionDefault, {'S', &name, &value}), 0u);
    EXPECT_EQ(value, "300");

    // An option the host does not know.
    EXPECT_EQ(KelErrNo(set_option('S', "Colour", "on")), 79);
    std::string unknown = "Colour";
    EXPECT_EQ(KelErrNo(api_send(KelGetServerKel(), SvrGetOption, {'S', &unknown, &value})), 79);
    EXPECT_EQ(
        KelErrNo(api_send(KelGetServerKel(), SvrGetOptionDefault, {'S', &unknown, &value})), 79);

    // A class's whole option text, and an empty one resetting the class.
    ASSERT_EQ(set_option('I', std::nullopt, "within 1 0 ; "), 0u);
    EXPECT_EQ(get_option('I', std::nullopt), "within 1 0 ; ");
    // This drops both values set above, the 600 and the empty one, so the defaults show again.
    ASSERT_EQ(set_option('S', std::nullopt, ""), 0u);
    EXPECT_EQ(get_option('S', "DPI"), "300");
    EXPECT_EQ(get_option('S', "Display on Scan"), "*");

    // The values an option offers, numbered from 1.
    std::int16_t list = -1;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {int(LIST_RESOURCES), &list, 0, -1, 0}), 0u);
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetOptionChoices, {'S', &name, list}), 0u);
    std::int32_t count = 0;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListCount, {list, &count}), 0u);
    EXPECT_EQ(count, 3);
    IResource choice;
    // Position 2 is the third choice because positions start at 0, while its own number in short1
    // is 3. With three choices, position 3 is past the end and gives 230.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListGetPos, {list, 2, &choice}), 0u);
    EXPECT_EQ(choice.text5.view(), "600");
    EXPECT_EQ(choice.short1, 3);
    EXPECT_EQ(KelErrNo(api_send(KelGetServerKel(), SvrListGetPos, {list, 3, &choice})), 230);
    EXPECT_EQ(
        KelErrNo(api_send(KelGetServerKel(), SvrGetOptionChoices, {'S', &unknown, list})), 79);
}

TEST_F(KelServerDevices, HostSwitchCarriesTheSessionsSettings)
{
    start();
    ASSERT_EQ(login("127.0.0.1"), 0u);
    ASSERT_EQ(set_option('S', "DPI", "600"), 0u);
    ASSERT_EQ(set_option('P', "Pitch", "12 cpi"), 0u);
    ASSERT_EQ(set_option('I', std::nullopt, "case 1 ; "), 0u);

    // What a client does when its cabinet lies on another host: the settings of every
    // class from the old host, a login at the new one, a logout from the old one, and the
    // settings stored on the new connection.
    const std::string classes = "SPFROI";
    // Optional strings keep a class without settings apart from one whose settings are empty text.
    std::vector<std::optional<std::string>> settings(classes.size());
    for (std::size_t i = 0; i < classes.size(); ++i)
        ASSERT_EQ(
            api_send(KelGetServerKel(), SvrGetDeviceSettings, {classes[i], &settings[i]}), 0u);
    // The new login is made before the old logout, so the settings must already have been fetched:
    // after the logout the old connection can no longer supply them.
    ASSERT_EQ(login("127.0.0.2", "sesame", "admin", 0x20), 0u);
    ASSERT_EQ(logout("127.0.0.1"), 0u);
    for (std::size_t i = 0; i < classes.size(); ++i) {
        // A class for which the old host returned nothing is skipped, which leaves the new host's
        // own defaults in place.
        if (settings[i]) {
            std::string text = *settings[i];
            ASSERT_EQ(api_send(KelGetServerKel(), SvrSetDeviceSettings, {classes[i], &text}), 0u);
        }
    }

    EXPECT_EQ(get_option('S', "DPI"), "600");
    EXPECT_EQ(get_option('S', "Paper Source"), "Flatbed"); // south's own default
    EXPECT_EQ(get_option('I', std::nullopt), "case 1 ; ");
    std::string name = "KELBASE_HOST";
    std::optional<std::string> base;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrGetEnv, {WireSlot(), &name, &base}), 0u);
    EXPECT_EQ(base, "north");
}
