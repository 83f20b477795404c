// Device services over the server's setup records: applying a named scanner preference,
// a user's default device per class, the sorted resource map of a device class, per-user
// option words (NOCABLIST, SHOWCABLIST) and fillers of server lists for selection boxes.
#pragma once

#include "api/core/services/errors.h"

#include <cstdint>
#include <string>

ErrorWord IuSetPref(char device_class, const std::string& name);
ErrorWord IuLoadDefaultSettings(char device_class, const std::string& user);
ErrorWord IuSaveDefaultSettings(char device_class, const std::string& user);
// 0 when user defaults apply to the class, else error 105.
ErrorWord IuUserDefaultValid(char device_class);

// Loads the class's map; returns the permission word of the program (error 24 for a class
// without a map).
ErrorWord IuResourceMapInit(char device_class, const std::string& program);
// Position in key order of a resource key or "(Default)"; -1 when absent.
int IuResourceMapFind(char device_class, const std::string& key);
int IuResourceMapCount(char device_class);
// The entry's key (without its sort prefix) or value; null when absent.
const char* IuResourceMapGetHost(char device_class, int position);
const char* IuResourceMapGetDesc(char device_class, int position);
// Adds (non-zero) or removes the "(Default)" entry; returns the permission word.
ErrorWord IuResourceMapDefault(char device_class, int add);
void IuResourceMapFree();

// 0 when the user's option words hold the word; 105 without a record; else 230.
ErrorWord IuUserOptExist(const std::string& user, const std::string& word);
ErrorWord IuEnableCabList(const std::string& user);
ErrorWord IuDisableCabList(const std::string& user);
std::int32_t IuGetMaxCabList();

ErrorWord IuFillDistCab(std::int16_t list);
ErrorWord IuFillImageVol(std::int16_t list);
ErrorWord IuFillIndexVol(std::int16_t list);
ErrorWord IuFillOpticalCab(std::int16_t list);
// With the flag, the list starts with the " (Current)" entry; a filter keeps preferences
// whose value from its fifth character begins with it ("PASSTHROUGH": those written by the
// server-scanner set-up).
ErrorWord IuFillScannerPref(std::int16_t list, int with_current, const char* filter);
int IuUseCurrentSettings(const char* item);

void device_prefs_reset();
