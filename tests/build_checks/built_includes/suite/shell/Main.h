// The suite's shell (floor 4).
int shell();
