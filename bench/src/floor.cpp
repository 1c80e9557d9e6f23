// Does nothing, linked with the same libraries as tamblix-client: what
// exec and the dynamic loader cost before the program's first own step.
int main() { return 0; }
