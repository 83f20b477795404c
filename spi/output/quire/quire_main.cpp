/*
 * Passes the words after the program name to quire_print_main and exits with its result.
 */
#include "spi/output/quire/quire_driver.h"

int main(int argc, char** argv)
{
    return quire_print_main(std::vector<std::string>(argv + 1, argv + argc));
}
