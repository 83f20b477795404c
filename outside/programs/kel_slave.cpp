// Stand-in for the server's replication slave. It replays nothing: it writes its argument
// vector, one argument a line, to the file named by KELSLAVE_RECORD (when that is set), so
// that tests can see how the slave was started.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv)
{
    const char* record = std::getenv("KELSLAVE_RECORD");
    if (!record || !*record)
        return 0;
    std::ofstream out(record, std::ios::binary | std::ios::app);
    for (int i = 0; i < argc; ++i)
        out << argv[i] << '\n';
    return out ? 0 : 1;
}
