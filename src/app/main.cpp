#include "app/run.h"

int main() { tovrel::app_main(); }
