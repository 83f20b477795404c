/*
 * Hands the command line as strings to schemewiden_main and exits with its result.
 */
#include "client/app/schemewiden/scheme_widen.h"

int main(int argc, char** argv)
{
    return schemewiden_main(std::vector<std::string>(argv, argv + argc));
}
