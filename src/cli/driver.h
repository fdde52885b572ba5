#pragma once

// Runs one conversion: argv holds the arguments after the program name.
// Returns 0 once the script's convert or help has returned, 1 when the
// picture did not load or the script raised an error; every other failure
// ends the process.
int tilvert(int argc, char** argv);
