// A device program that ends at once: it appends its pid to "<DEVICE>.starts" in the working
// folder and exits with code 3.
//   exit_at_once DEVICE
#include <fstream>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ofstream(std::string(argv[1]) + ".starts", std::ios::app) << getpid() << "\n";
    return 3;
}
