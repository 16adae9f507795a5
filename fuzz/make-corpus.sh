#!/bin/sh
# Writes the seed corpus of hmc_fuzz_rx. Each file: 1 option byte, 4 seed bytes, the stream.
set -eu
cd "$(dirname "$0")/corpus"
F1='\245\133\001\004\001\000\000\000\000\000\000\000\372'   # reply 01 04, IN1 connected
F2='\245\133\020\002\017\000\001\000\000\000\000\000\336'   # reply 10 02, ARC A on
printf "\000\001\002\003\004\377$F1" > stray-then-frame
printf "\003\021\042\063\104$F1$F2" > two-frames-nested
printf "\001\125\125\125\125\245\133\245\133\000\000\000\000\000\000\000\000\000" > header-inside-frame
printf "\002\007\007\007\007\245\133\001\004\126\000\000\000\000\000\000\000\245\133$F2" > frame-ends-in-a5
printf "\000\011\011\011\011$F1" | head -c 17 > bad-checksum && printf '\373' >> bad-checksum
{ printf "\000\001\001\001\001"; head -c 253 /dev/zero; printf "$F1"; } > header-across-wrap
