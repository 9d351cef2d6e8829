// The emulated board's reset entry: the firmware's, on the kernel's main context.
void firmware_main(void);

int main(void) {
    firmware_main();
    return 0;
}
