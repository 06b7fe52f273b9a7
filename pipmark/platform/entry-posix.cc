#include "platform/entry.h"

int main(int argc, char** argv) { return pipmark::run({argv, argv + argc}); }
