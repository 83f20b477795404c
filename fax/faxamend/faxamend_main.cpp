// faxamend [-cancel <id>] [-suspend <id>] [-re_send <id>] [-re_submit <id>] [-phone <p>]
//          [-alt_phone <p>] [-retry <n>[:<m>]] [-sendtime <t>] [-priority <n>] [-i <ini>] [<id>]
#include "fax/faxamend/faxamend.h"

#include "platform/sys/exit_code.h"

int main(int argc, char** argv)
{
    return sys::encode_exit_code(faxamend_main(std::vector<std::string>(argv + 1, argv + argc)));
}
