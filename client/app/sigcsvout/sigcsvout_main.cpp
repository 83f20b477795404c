/*
 * Passes the program's name along, because sigcsvout_main counts it.
 */
#include "client/app/sigcsvout/sig_csv_out.h"

int main(int argc, char** argv)
{
    return sigcsvout_main(std::vector<std::string>(argv, argv + argc));
}
