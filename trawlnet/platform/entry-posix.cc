#include "platform/entry.h"

int main(int argc, char** argv) { return trawlnet::run({argv, argv + argc}); }
