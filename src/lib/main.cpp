#include "lib/run.h"

int main() { tovrel::app_main(); }
