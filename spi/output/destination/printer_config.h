// The printer configuration file: how to reset the output device, what to send at the start
// and end of a job, its PCL resolution, two-sided and colour printing, the paper it holds,
// and substitutions that rewrite form settings for it. Found by the job's device name
// (<SETTINGS>/P/<name>.cfg, else $OMRA/settings/P/<name>.cfg), falling back to its device
// type (.../P/type/<type>.cfg), and read once per sheaf the first time a setting is asked.
//
//   printer_cfg_use_device("Laser Printer 4", "hp4");   // the sheaf's device and type
//   lp_write(printer_cfg_reset_string().data(), printer_cfg_reset_string().size());
//   std::string face = printer_cfg_subst("typeface", "Courier");
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct PrinterSubstitution {
    std::string key;
    std::string value;
    std::string replacement;
};

struct PrinterConfig {
    bool loaded = false;
    std::string reset_string {"\033E"};
    int resolution = 300;
    int duplex = 0;
    int color = 0;
    std::vector<PrinterSubstitution> substitutions; // newest first
    std::vector<std::string> job_lines;
    std::vector<std::string> end_of_job_lines;
    int job_lines_state = 0; // 1 after the job lines were sent
};

// The longest line (and reset string) a configuration file has.
inline constexpr std::size_t printer_cfg_max_line = 511;

// The device name and device type of the sheaf whose output is being made.
void printer_cfg_use_device(std::string_view device, std::string_view device_type);

// The name as it stands in a configuration file's name: every character that is not a
// letter or digit becomes '_', at most 255 characters.
std::string printer_cfg_safe_name(std::string_view name);

// Lays the lines of a configuration file over config (the reader alone, for any bytes).
void read_printer_cfg_text(std::string_view text, PrinterConfig& config);

void load_printer_cfg();
void reset_printer_cfg();

int printer_cfg_duplex();
int printer_cfg_color();
std::string printer_cfg_reset_string();
int printer_cfg_resolution();

// The replacement of the newest substitution for exactly this key and value, else value.
std::string printer_cfg_subst(std::string_view key, std::string_view value);

// The available flag of the paper with that PCL page size code; 0 for an unknown code.
int paper_available(int pcl_code);

int send_job_lines(int start);
int restart_job_lines();
// Writes each non-empty line followed by CR LF (PCL5 output only).
int write_job_lines(const std::vector<std::string>& lines);

// The configuration as it stands (for tests).
const PrinterConfig& printer_cfg();

// Forgets the configuration, the device and the paper flags (program start state).
void printer_cfg_module_reset();
