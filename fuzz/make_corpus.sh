#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets: small real cases, plain and encrypted. Run it again
# only to change them; the files it writes are committed.
set -euo pipefail
cd "$(dirname "$0")/corpus"
key_text=${DEVICEINFO_KEY:-QuorpLantisMybexZandowTruk}
key_hex=$(printf '%s' "${key_text:0:16}" | od -An -tx1 | tr -d ' \n')
encrypt() { openssl enc -aes-128-ecb -K "$key_hex" -nosalt "$@"; }

d=fuzz_deviceinfo_file
mkdir -p $d
two_devices=$'[vid_abcd&pid_1234]\r\nCaptureFilterName=Some Capture Device\r\nWidth=1920\r\nHeight=1080\r\n[VEN_1234&DEV_5678&SUBSYS_9ABC1234]\r\nCaptureFilterName=Other Grabber\r\nWidth=720\r\n'
printf '%s' "$two_devices" >$d/two_devices.ini
printf '%s' "$two_devices" | encrypt >$d/two_devices.enc
printf '%s' $'[VID_ABCD&PID_1234]\nName=Value\nName==Value\n==Key=Value\nA=B=C\nName=\nName\n=Value\n===\nname=lower\n' >$d/line_splits.ini
printf '%s' $'; comment\n\n  [ vid_0fd9&pid_0066 ]  \n  CaptureFilterName = Cap-Box Pro  \n[vid_0fd9&pid_0066]\nWidth=1\n[empty]\n[VID_0FD9&PID_0066]\nHeight=2\n' >$d/spacing_repeats.ini
{ printf '[VID_1111&PID_2222]\n'; printf 'K=%0253d\n' 0; printf 'L=%0254d\n' 0; } >$d/long_lines.ini
{ printf '[VID_3333&PID_4444]\r\n'; for i in $(seq 1 200); do printf 'Key%03d=Value %03d\r\n' "$i" "$i"; done; } >$d/section_past_2048.ini
{ for i in $(seq 1 150); do printf '[VID_%04d&PID_%04d]\nW=%d\n' "$i" "$i" "$i"; done; } >$d/names_past_2048.ini
cat $d/section_past_2048.ini $d/names_past_2048.ini | head -c 4080 | encrypt >$d/full_chunk.enc  # 4096 bytes: one whole chunk
printf '\xc8%.0s' $(seq 1 16) | encrypt -nopad >$d/pad_200.enc               # last block all 200
: >$d/empty

d=fuzz_queries
mkdir -p $d
q() { printf '%s\0%s\0%s\0%s\0%s' "$1" "$2" "$3" "$4" "${5:-}" >"$d/$6"; }
q '\\?\usb#vid_abcd&pid_1234&mi_00#6&1a2b3c4d&0&0000#{guid}' 'Line (2- Some Capture Device)' Width 256 '' usb_path
q '\\?\pci#ven_1234&dev_5678&subsys_9abc1234&rev_01#4&1a2b3c4d&0&00e0#{guid}' 'Microphone (some capture device pro)' Width 4 '' pci_path_exact_fit
q 'usb#vid_0fd9&pid_0066#ven_8086&subsys_00000000' 'Mic (Cap-Box Pro)' Long 251 '' both_forms_long_value
q 'usb#vid_0fd9&pid_0066' 'Microphone (Cap-Box Pro)' Long 250 '' long_value_one_short
q 'pid_1234&vid_abcd' 'Speakers (Foo) - Bar' Width 0 '' wrong_order_size_0
q '\\?\pci#ven_1234&dev_5678&rev_01#4&1a2b3c4d' '(AB)' CaptureFilterName -1 o no_subsys_null_out
q 'hid#provider_vid_abcd&pid_1234' 'Line (X)' width 64 '' provider_lower_key
q 'vid_abcd&pid_12345' $'Mikrofon (\xe4hnliches Ger\xe4t)' Width 2147483647 k high_bytes_null_key
q 'vid_abcd&pid_12' 'Line (2- Some Capture Device (no close' A 2 pe short_id_null_texts

d=fuzz_aes
mkdir -p $d
a() { printf "$1" >"$d/$2"; }
k16='\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f'
k24="$k16"'\x10\x11\x12\x13\x14\x15\x16\x17'
k32="$k24"'\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f'
# FIPS-197 Appendix C: C.1, C.2 and C.3 cipher texts.
a '\x00\x02\x10'"$k16"'\x01\x69\xc4\xe0\xd8\x6a\x7b\x04\x30\xd8\xcd\xb7\x80\x70\xb4\xc5\x5a' fips_c1
a '\x00\x02\x18'"$k24"'\x01\xdd\xa9\x7c\xa4\x86\x4c\xdf\xe0\x6e\xaf\x70\xa0\xec\x0d\x71\x91' fips_c2
a '\x00\x02\x20'"$k32"'\x01\x8e\xa2\xb7\xca\x51\x67\x45\xbf\xea\xfc\x49\x90\x4b\x49\x60\x89' fips_c3
# Owner bits kept; refused lengths 15, 17, 40, 128 and directions 0, 4 after a good setup.
a '\xfc\x03\x10'"$k16"'\x01\x69\xc4\xe0\xd8\x6a\x7b\x04\x30\xd8\xcd\xb7\x80\x70\xb4\xc5\x5a\x02\x0f'"$k16"'\x01\x69\xc4\xe0\xd8\x6a\x7b\x04\x30\xd8\xcd\xb7\x80\x70\xb4\xc5\x5a' refused_after_setup
a '\x00\x02\x11'"$k16"'\x00\x00\x02\x0a'"$k16"'\x00\x00\x02\x80'"$k16"'\x00\x00\x00\x10'"$k16"'\x00\x04\x10'"$k16"'\x01\x69\xc4\xe0\xd8\x6a\x7b\x04\x30\xd8\xcd\xb7\x80\x70\xb4\xc5\x5a' refused_lengths_directions
# Encryption only, then a length question; 254 as a direction (bits 0 and 1: decryption).
a '\x00\x01\x18'"$k24"'\x01\xdd\xa9\x7c\xa4\x86\x4c\xdf\xe0\x6e\xaf\x70\xa0\xec\x0d\x71\x91\x00\x00\x00' encrypt_only_question
a '\x00\xfe\x20'"$k32"'\x02\x8e\xa2\xb7\xca\x51\x67\x45\xbf\xea\xfc\x49\x90\x4b\x49\x60\x89\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' direction_254
# 19 different blocks under a 32-byte key: two groups of interleaved blocks and a rest.
{ printf '\x00\x02\x20'"$k32"'\x13'; for i in $(seq 0 303); do printf "\\x$(printf %02x $((i * 7 % 256)))"; done; } >"$d/nineteen_blocks"
