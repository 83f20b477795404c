/*
 * Passes the whole argv on and returns the result as exit code.
 */
#include "spi/output/stripe/stripe_print.h"

int main(int argc, char** argv)
{
    return stripe_print_main(std::vector<std::string>(argv, argv + argc));
}
