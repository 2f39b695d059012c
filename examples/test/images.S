@ The programs and the file the hand-off stand-in places, as raw images.
        .section .rodata.images, "a"
        .p2align 3

        .macro  image name, file
        .global \name, \name\()_end
\name:
        .incbin "\file"
\name\()_end:
        .p2align 3
        .endm

        image   kernel_image, KERNEL_BIN
        image   sigma0_image, SIGMA0_BIN
        image   roottask_image, ROOTTASK_BIN
        image   config_file, CONFIG_FILE
