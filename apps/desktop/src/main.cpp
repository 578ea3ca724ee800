#include <cstdio>

int main() {
  std::puts("Brevanto: the application shell is not built yet.");
  return 0;
}
