// Placeholder until the engine benchmark lands.
int main() { return 0; }
