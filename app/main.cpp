/*
 * Hands the arguments to ProgramEntry, whose result becomes the exit status.
 */
#include "ProgramEntry.h"

int main(int argc, char** argv)
{
    return ProgramEntry(argc, argv);
}
