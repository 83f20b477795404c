// The cabinet password dialogs. The server asks for a cabinet's password during a request
// (through the trap handler) with the cabinet name, a key text and the stored scrambled
// form; the user types the password, and the scrambled form of "key password" is compared
// with the stored one. The change dialog writes a new scrambled form into the caller's
// buffer; the server decides whether it keeps it.
//
//   std::string stored = form_from_server;
//   if (TasCabSecurity(owner, "CAB1", "K1", stored) == 1) answer_with(stored);
#pragma once

#include "platform/win/types.h"

#include <string>

// 1 after a correct or changed password (stored holds the form to answer with), 2 after
// Cancel, -1 when the dialog cannot be created.
int TasCabSecurity(win::HWND owner, const std::string& cabinet, const std::string& key, std::string& stored);

// The stored form of a cabinet password under its key.
std::string cab_password_form(const std::string& key, const std::string& password);

// Puts TasCabSecurity into the trap handler's cabinet password slot.
void cab_security_install();
