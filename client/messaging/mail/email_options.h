// The e-mail options: one record per process that shapes every e-mail of the library, kept
// per user in section Email of the settings file named by INIFILE (key "Options", one line
// of sixteen blank-separated tokens, and key "NamePrefix"). The zip password is stored
// protected with the user's own key, never in clear.
//
//   EmailOptions options;
//   TasEmailGetOptions(&options);                 // cleared, then read from the file
//   options.clarity = 15;
//   TasEmailSetOptions(&options);                 // the library's record becomes a copy
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct EmailOptions {
    int32_t scanned_page_format; // 1 JPEG, 2 TIFF, 3 OCR text, 6 Windows bitmap
    int32_t form_page_format; // 1 JPEG, 2 TIFF, 3 raw text, 4 CSV, 6 Windows bitmap
    int32_t combine;
    int32_t use_default_mail_program;
    int32_t clarity; // 0..20
    int32_t viewing_size; // 0..16
    int32_t page_filter;
    int32_t include_annotations;
    int32_t receipt_requested;
    int32_t walk_mode; // not stored
    int32_t single_pdf;
    int32_t zip_attachments;
    char zip_password[21];
    char default_pdf_name[67];
    int32_t walk_statement_flag; // these four and the PDF flag are not stored
    int32_t walk_option;
    char insert_document_id[16];
    int16_t insert_document_sequence;
    char name_prefix[100];
    int32_t use_command_line_mailer;
    char mailer_profile[256];
    char mailer_log_file[256];
    int16_t pdf_flag;
};

// The numbers every page conversion gets: viewing size, clarity, 50, include annotations.
struct EmailConvertParams {
    int32_t viewing_size;
    int32_t clarity;
    int32_t constant_50;
    int32_t include_annotations;
};

// The record is cleared, then filled from the settings file.
void TasEmailGetOptions(EmailOptions* options);
// With a record the library's options become a copy of it; with none they are read from the
// settings file. EmailConvertParams follows in both cases. Answers 1.
int TasEmailSetOptions(const EmailOptions* options);

// The library's options and conversion numbers.
const EmailOptions& email_options();
const EmailConvertParams& email_convert_params();

// The line when the settings file has no Options key.
inline constexpr const char* default_options_line = "2 2 1 0 10 8 0 0 0 1 0 ";

// The Options line read into a cleared record (the name prefix and the fields that are not
// stored are left 0): tokens in the stored order, each text token unescaped and cut to its
// field; missing trailing tokens and everything after a number that cannot be read stay 0
// or empty. A protected zip password is opened with the user's key (another key opens to an
// empty password); any other password token is taken as the password itself.
EmailOptions read_options_line(std::string_view line);
// The Options line of all sixteen tokens; texts are escaped ("%20" a blank, "%25" a percent
// sign, a lone "%" an empty text) and the zip password is protected.
std::string options_line(const EmailOptions& options);
// Writes the Options key of the settings file from the record. 1 done, 0 failed.
int write_email_options(const EmailOptions& options);

// The file that holds the user's data-protection key.
std::string email_key_file();

// Forgets the library's options (start state, for tests).
void email_options_reset();
