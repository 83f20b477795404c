// The name of the logged-on user as the libraries report it: USER (through the environment
// overlay), else the account the program runs as, cut to 8 characters. Found at the first
// request and kept for the process; a program may set it itself.
#pragma once

#include <string>
#include <string_view>

constexpr std::size_t user_name_limit = 8;

// The user name; empty when neither USER nor the account database gives one (it is then sought
// again at the next call).
std::string KelCuserid();
// Sets the name to the first 8 characters of name; an empty name makes the next KelCuserid
// determine it again.
void KelInitCuserid(std::string_view name);

// Forgets the name (program start state).
void user_name_reset();
