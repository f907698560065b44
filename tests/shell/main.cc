/*
 * Runs the shell tests and returns their result as the exit status.
 */
#include "tests/shell/support/test_app.h"

int main(int argc, char** argv) { return shell::test::run_all_tests(argc, argv); }
