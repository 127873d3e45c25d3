// Runs a libFuzzer entry on every file of the folders it is given (a folder that does not
// exist is passed over): the kept corpus and crashes replayed by the test build, where a crash
// or a sanitizer's finding fails the test. At least one input must have run.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int ran = 0;
  for (int a = 1; a < argc; ++a) {
    std::vector<std::string> files;
    if (DIR* d = ::opendir(argv[a])) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') files.push_back(std::string(argv[a]) + "/" + e->d_name);
      ::closedir(d);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      std::ifstream in(f, std::ios::binary);
      const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
      std::printf("%s (%zu bytes)\n", f.c_str(), bytes.size());
      std::fflush(stdout);
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++ran;
    }
  }
  std::printf("%d inputs\n", ran);
  return ran > 0 ? 0 : 1;
}
