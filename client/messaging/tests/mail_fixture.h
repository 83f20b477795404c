// The e-mail library's tests: a private Windows folder holding the mail client module, a
// system location for the machine's mail-client settings, the client settings file named
// by INIFILE, the user's mail profiles and address book, the window layer's test driver and
// every module of the library reset around each test (MailTest as a fixture, MailScene
// inside a test of a suite named after a type of the library).
#pragma once

#include "base/env_overlay.h"
#include "base/ini_file.h"
#include "base/log.h"
#include "base/profile_folders.h"
#include "client/lib/taswcf/prompts.h"
#include "client/messaging/mail/email_options.h"
#include "client/messaging/mail/mail_session.h"
#include "platform/mapi/mail_profiles.h"
#include "platform/mapi/mail_system.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/win.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

class MailScene {
public:
    MailScene()
    {
        reset_mail_library();
        std::filesystem::create_directories(dir.path() / "windows");
        std::filesystem::create_directories(dir.path() / "omra" / "etc");
        std::filesystem::create_directories(dir.path() / "outbox");
        std::filesystem::copy_file(MAPI32_MODULE_FILE, dir.path() / "windows" / "MAPI32.so");
        zun_putenv("OMRA=" + dir.str("omra"));
        zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
        zun_putenv("INIFILE=" + dir.str("trelm.ini"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        write_file(dir.path() / "book.txt",
            "Anna Berg <anna@example.com>\nBo Lind <bo@example.com>\nSam Ek <sam@example.com>\n"
            "Sam Ek <sam.ek@example.org>\n");
        write_profiles("[Profiles]\nDefault=Local\n[Local]\nOutbox=" + dir.str("outbox")
            + "\nFrom=kim@example.net\nAddressBook=" + dir.str("book.txt") + "\n");
        owner
            = win::CreateWindowEx(0, "Static", "owner", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE,
                0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    }
    ~MailScene()
    {
        TasEmailLogoff();
        win::DestroyWindow(owner);
        reset_mail_library();
    }
    MailScene(const MailScene&) = delete;
    MailScene& operator=(const MailScene&) = delete;
    static void reset_mail_library()
    {
        mail_session_reset();
        email_options_reset();
        env_overlay_reset();
        profile_folders_reset();
        ini_file_reset();
        prompts_reset();
    }

    void write_profiles(const std::string& text)
    {
        std::filesystem::create_directories(
            std::filesystem::path(mapi::mail_profiles_path()).parent_path());
        write_file(mapi::mail_profiles_path(), text);
    }
    void write_mail_system(const std::string& text) { write_file(mapi::mail_system_path(), text); }
    void write_settings(const std::string& text) { write_file(dir.path() / "trelm.ini", text); }

    std::string log_text() const
    {
        return std::filesystem::exists(dir.path() / "log.txt") ? read_file(dir.path() / "log.txt")
                                                               : std::string();
    }
    std::vector<std::string> box_texts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : ui.message_boxes())
            texts.push_back(box.request.text);
        return texts;
    }

    TempDir dir;
    ScopedProcessEnv windows_folder {"WINDIR", dir.str("windows").c_str()};
    win::TestDriver ui;
    win::HWND owner = nullptr;
};

class MailTest : public ::testing::Test, public MailScene { };
