/*
 * The process exit status is whatever run returns.
 */
#include "run.hpp"

int main() {
  return lumora::run();
}
