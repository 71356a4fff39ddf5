#include "shell/run.hpp"

int main() {
  return lumora::run();
}
