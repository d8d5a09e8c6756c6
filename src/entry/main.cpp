#include "lib/run.hpp"

int main() { corvane::run(); }
