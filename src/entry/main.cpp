#include "app/run.hpp"

int main() { corvane::run(); }
