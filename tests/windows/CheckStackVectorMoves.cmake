# The 64-bit DLL's 256-bit vector code must not count on a stack aligned to 32 bytes: the x64 ABI
# gives 16. Fails on any aligned 256-bit move (vmovdqa, vmovaps, vmovapd) to or from a stack slot.
# cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DLIBRARY=DeviceInfoParser.dll -P CheckStackVectorMoves.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot disassemble ${LIBRARY}")
endif()
# The hardware path is there: AES-NI, and VAES on 256-bit registers.
if(NOT out MATCHES "\n[^\n]*\taesdec[ \t]" OR NOT out MATCHES "vaesdec[ \t]+[^\n]*%ymm")
  message(FATAL_ERROR "${LIBRARY} has no AES-NI or no 256-bit VAES code")
endif()
string(REGEX MATCHALL "vmovdq?u[0-9]*[ \t]+[^\n]*%ymm" unaligned "${out}")
set(slot "[-0-9a-fx]*\\(%r[sb]p[,)][^\n]*")
string(REGEX MATCHALL "vmov(dqa|dqa32|dqa64|aps|apd)[ \t]+(%ymm[0-9]+,${slot}|${slot}%ymm[0-9]+)"
       aligned "${out}")
if(aligned)
  string(REPLACE ";" "\n  " lines "${aligned}")
  message(FATAL_ERROR "aligned 256-bit moves on the stack; build with -Wa,-muse-unaligned-vector-move:\n  ${lines}")
endif()
list(LENGTH unaligned count)
message(STATUS "no aligned 256-bit stack moves (${count} unaligned 256-bit moves)")
