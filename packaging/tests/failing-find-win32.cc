// A stand-in for a system command that runs but reports an error
// (release.batch): what Windows' find.exe does with a switch it does not
// know, say. It says so on standard error and ends with errorlevel 2, so
// that the example procedure's checks of find's answer can be shown to stop
// the run on an error, not only on a command that could not run.
#include <cstdio>

int main() {
    std::fputs("FIND: Parameter format not correct (a stand-in that always fails)\n", stderr);
    return 2;
}
