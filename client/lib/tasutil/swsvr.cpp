/*
 * Keeps one remembered server host and moves the connection when a cabinet lives elsewhere.
 * IuSwitchSvr logs in to the base host if nothing is remembered, reads the cabinet record, works
 * out the target host from it and compares addresses. For a different, known host it collects the
 * device settings, logs in there, logs out of the old host, hands the settings over and only then
 * remembers the new host. IuDefaultCab supplies the cabinet when the caller's is empty. The
 * remembered state is a single static object without a lock, shared by these functions.
 */
#include "client/lib/tasutil/swsvr.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/host_address.h"
#include "base/env_overlay.h"
#include "base/formatter.h"
#include "client/lib/tasutil/key_texts.h"

#include <array>
#include <optional>

namespace {

constexpr const char* swsvr_source = "swsvr";
// Each character is one settings class, requested and later restored in this order; the settings
// array takes its size from here.
constexpr std::string_view carried_classes = "SPFROI";
constexpr int login_flag_switch = 0x20;
constexpr int table_setup = 10001;
constexpr int table_cabinets = 10003;

// A host address of 0 means that no login is remembered. base_address is kept separately because
// the host changes with each move while known_host still has to accept the base.
struct SwitchState {
    SwitchHost host;
    std::uint32_t base_address = 0;
};

SwitchState& state()
{
    static SwitchState s;
    return s;
}

bool login_failed(ErrorWord error)
{
    // Error number 21 does not stop a switch: the callers carry on as after a plain success.
    return error != 0 && KelErrNo(error) != 21;
}

ErrorWord login(const std::optional<std::string>& host, const char* product, const char* user,
    const char* password, int flags)
{
    // The slots hold pointers, so these local copies must live until api_send returns. A missing
    // host or password is sent as an empty slot, which differs from an empty string; a null
    // product or user is sent as empty text.
    std::string target = host.value_or("");
    std::string product_text = product ? product : "";
    std::string user_text = user ? user : "";
    std::string password_text = password ? password : "";
    return api_send(KelGetServerKel(), SvrLogin,
        {host ? WireSlot(&target) : WireSlot(), &product_text, &user_text,
            password ? WireSlot(&password_text) : WireSlot(), flags});
}

ErrorWord logout(std::string host)
{
    return api_send(KelGetServerKel(), SvrLogout, {&host});
}

std::string this_host()
{
    return KelGetThisHost(65).value_or("");
}

// Whether the installation lists the address as one of its hosts.
bool known_host(std::uint32_t address)
{
    if (address == state().base_address)
        return true;
    const std::string list = zun_getenv("KELSVR_HOSTS").value_or("");
    std::size_t at = 0;
    while (at < list.size()) {
        // Without a further separator the end is clipped to the list's size, and the next start
        // lies beyond it, ending the loop. In "alpha, beta" the comma and the blank enclose an
        // empty piece, which end > at skips.
        const std::size_t end = std::min(list.find_first_of(" ,", at), list.size());
        if (end > at && KelGetHostAddress(std::string_view(list).substr(at, end - at)) == address)
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

const SwitchHost& switch_host()
{
    return state().host;
}

void swsvr_reset()
{
    state() = SwitchState {};
}

void IuSwitchSvrReset()
{
    // Leaves base_address alone; the next switch sets it again, since a zero host address forces
    // the base login.
    state().host = SwitchHost {};
}

ErrorWord IuSwitchSvr(cab_t* cabinet, const char* product, const char* user, const char* password, int flags)
{
    SwitchState& s = state();
    const std::optional<std::string> base = zun_getenv("KELBASE_HOST");
    if (s.host.address == 0) {
        if (const ErrorWord error = login(base, product, user, password, flags); login_failed(error))
            return error;
        const std::string name = base.value_or(this_host());
        const std::uint32_t address = KelGetHostAddress(name);
        if (address == 0) {
            std::string text;
            zun_sprintf(nullptr, text, "Could not find IP address for %s.", name);
            return KelErr(swsvr_source, 73, text, 19);
        }
        s.host = {address, name.substr(0, 64)};
        s.base_address = address;
    }
    if (!cabinet)
        return 0;
    // An empty id asks for the default cabinet, which overwrites the caller's whole record. The
    // read that follows then fills in the rest for a given and a default cabinet alike.
    if (cabinet->cab_cabid.empty())
        if (const ErrorWord error = IuDefaultCab(*cabinet, user))
            return error;
    if (const ErrorWord error = api_send(KelGetServerKel(), SvrRecRead, {table_cabinets, cabinet, WireSlot()}))
        return error;

    std::string target;
    // The target comes from the volume's location for flag 'O', else from the host named in the
    // record, else from the base host. If that leaves it empty, this machine is used.
    if (cabinet->cab_flag == 'O') {
        std::string volume = cabinet->cab_text.str();
        std::string location;
        if (const ErrorWord error
            = api_send(KelGetServerKel(), SvrLocateVolume, {&volume, &target, &location, 1}))
            return error;
        api_send(KelGetServerKel(), SvrLocateVolumeAck, {&target, &location});
    } else if (!cabinet->cab_text2.empty()) {
        target = cabinet->cab_text2.str();
    } else if (base) {
        target = *base;
    }
    if (target.empty())
        target = this_host();

    const std::uint32_t address = KelGetHostAddress(target);
    const std::string cabinet_name = cabinet->cab_cabid.str();
    if (address == 0) {
        std::string text;
        zun_sprintf(nullptr, text, "Need to contact %s to open cabinet %s.\nCould not find IP address for %s.",
            target, cabinet_name, target);
        return KelErr(swsvr_source, 111, text, 19);
    }
    // Addresses are compared, not names, so another name for the current host costs no login and
    // only updates the remembered name.
    if (address == s.host.address) {
        s.host.name = target.substr(0, 64);
        return 0;
    }
    // The password goes only to the installation's own hosts: a stored record must not be
    // able to send it anywhere else.
    if (!known_host(address)) {
        std::string text;
        zun_sprintf(nullptr, text, "Cabinet %s names the host %s, which is not one of this installation's hosts.",
            cabinet_name, target);
        return kel_fail(19, text);
    }

    // Collected before the login to the new host, because they are to come from the old one. A
    // class whose request fails stays empty and is not carried over.
    std::array<std::optional<std::string>, carried_classes.size()> settings;
    for (std::size_t i = 0; i < carried_classes.size(); ++i) {
        std::optional<std::string> text;
        if (api_send(KelGetServerKel(), SvrGetDeviceSettings, {carried_classes[i], &text}) == 0)
            settings[i] = std::move(text);
    }
    // The new login comes before the old logout, so a refusal here returns with the old host still
    // connected and remembered.
    if (const ErrorWord error = login(target, product, user, password, flags | login_flag_switch);
        login_failed(error))
        return error;
    if (const ErrorWord error = logout(s.host.name)) {
        // Leave the new host again, so that the connections and the remembered host agree:
        // the old host stays remembered and current while its connection is still open,
        // else nothing is remembered and the next switch logs in afresh.
        logout(target);
        if (switch_svr(KelGetServerKel(), s.host.name) != 0)
            s.host = SwitchHost {};
        return error;
    }
    for (std::size_t i = 0; i < carried_classes.size(); ++i) {
        // Empty text, or text of nothing but line ends, is not sent, so the new host's own
        // settings for that class stay.
        if (!settings[i] || settings[i]->find_first_not_of("\r\n") == std::string::npos)
            continue;
        api_send(KelGetServerKel(), SvrSetDeviceSettings, {carried_classes[i], &*settings[i]});
    }
    // Set last: the logout above needs the old name, and the earlier error returns must leave the
    // old host remembered.
    s.host = {address, target.substr(0, 64)};
    return 0;
}

ErrorWord IuDefaultCab(cab_t& cabinet, const char* user)
{
    cabinet = cab_t {};
    if (std::optional<std::string> text = zun_getenv("KELCAB")) {
        IuStrToCAB(&*text, cabinet);
        return 0;
    }
    abva_t row {};
    row.abva_class = "KELCAB";
    row.abva_key = user ? user : "";
    if (api_send(KelGetServerKel(), SvrRecRead, {table_setup, &row, WireSlot()}) != 0) {
        // The row is built anew so that nothing from the failed read remains; its empty key
        // selects the system's row. A null user already searched with that key the first time.
        row = abva_t {};
        row.abva_class = "KELCAB";
        if (api_send(KelGetServerKel(), SvrRecRead, {table_setup, &row, WireSlot()}) != 0) {
            cab_t first {};
            if (const ErrorWord error = api_send(KelGetServerKel(), SvrRecFirst, {table_cabinets, &first, 0, WireSlot()}))
                return error;
            cabinet = first;
            return 0;
        }
    }
    std::string value = row.abva_value.str();
    IuStrToCAB(&value, cabinet);
    return 0;
}
