// Key texts: cabinets, documents, folders and pages as users type them and lists show them
// (an id, optionally a point and a sequence number, for pages a blank and a page number),
// turned into the key fields of the server's records; device resource texts into labels;
// permission bits into words; and the validators of ids, fax numbers and e-mail addresses.
// Every field is read within its width; ids are cut to 14 characters.
//
//   std::string text = "MAIN.3";
//   cab_t cabinet;
//   IuStrToCAB(&text, cabinet);   // MAIN, 3
#pragma once

#include "api/core/wire/list_objects.h"
#include "api/core/wire/static_records.h"

#include <string>

// PermissionMask bits.
enum PermissionMask : int {
    PERM_ACCESS = 1,
    PERM_ADD = 2,
    PERM_DELETE = 4,
    PERM_UPDATE = 8,
};

// Each clears the record, cuts trailing blanks from the caller's text (a null text leaves
// the record cleared) and fills the key fields; the counting ones return the number of
// fields read.
int IuStrToCAB(std::string* text, cab_t& cabinet);
void IuStrToDOC(std::string* text, doc_t& document);
void IuStrToIDocument(std::string* text, IDocument& document);
void IuStrToFOL(std::string* text, fol_t& folder);
void IuStrToKEL(std::string* text, image_t& page);
int IuStrToABV(std::string* text, abv_t& volume);
int IuStrToABVA(std::string* text, abva_t& volume);

// The label of a device resource text ("host!name") for a class letter.
std::string IuResToStr(char device_class, const char* text);
// "Deny", "R/O", "R/W", "Add Only" ... for permission bits.
std::string IuPermToStr(int bits);

int IuValidID(const char* text);
int IuValidCustomID(const char* text);
int IuValidFaxID(const char* text);
int IuValidEmailPattern(const char* text);
