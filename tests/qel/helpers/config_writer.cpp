// Stores a growing counter (with some padding, so each store writes a while) into the "reg"
// configuration below the given agent home, reporting each finished store on standard output, until
// the count is reached or it is killed.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/common/program.h"
#include "qel/config_parser.h"
#include "qel/settings.h"

int main(int argc, char** argv) {
  Common::SetUpProgram();
  if (argc != 3) return 2;
  Qel::GlobalSettings.homePath = argv[1];
  const int count = std::atoi(argv[2]);
  for (int i = 1; i <= count; ++i) {
    Qel::ConfigParser config("reg");
    config.SetValue<int>("a/count", i);
    config.SetValue<std::string>("a/padding", std::string(8 * 1024 + i, 'x'));
    config.Store();
    std::printf("%d\n", i);
    std::fflush(stdout);
  }
  return 0;
}
