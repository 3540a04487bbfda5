#include <clocale>
#include <cstdio>

int main() {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::fputs("usage: vorn c|d|t|l|convert|b ...\n", stderr);
  return 1;
}
