#!/usr/bin/env bash
# Writes the colour-match files of the sample printers into data/colors (and the oem
# add-on folder) with orv-qvmgen. Usage: make_samples.sh path/to/orv-qvmgen
set -euo pipefail
gen=${1:?orv-qvmgen}
here=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$here/data/colors"
p="$here/data/printers"
"$gen" --description "$p/Epson_StylusPhoto1400.qvp" --matchtable STP1400_6C --channels k,c,m,y,c2,m2 --size 11 \
       --out "$here/data/colors/STP1400_6C.qvm"
"$gen" --description "$p/HP_OfficeJetPro8600.qvp" --matchtable OJ8600_CMYK --channels k,c,m,y --size 11 \
       --out "$here/data/colors/OJ8600_CMYK.qvm"
"$gen" --description "$p/HP_OfficeJetPro8600.qvp" --matchtable OJ8600_K --channels k --size 11 \
       --out "$here/data/colors/OJ8600_K.qvm"
"$gen" --description "$p/Canon_S900.qvp" --matchtable S900_6C --channels k,c,c2,m,m2,y --size 11 \
       --out "$here/data/colors/S900_6C.qvm"
"$gen" --description "$p/Canon_S200.qvp" --matchtable S200_CMYK --channels k,c,m,y --size 11 \
       --out "$here/data/colors/S200_CMYK.qvm"
"$gen" --description "$p/Canon_i320.qvp" --matchtable I320_CMYK --channels k,c,m,y --size 11 \
       --out "$here/data/colors/I320_CMYK.qvm"
"$gen" --description "$p/Image_TIFF.qvp" --matchtable IMG --channels r,g,b --size 17 --out "$here/data/colors/IMG.qvm"
"$gen" --description "$p/Image_VASXP.qvp" --matchtable VASXP_CMYK --channels k,c,m,y --size 11 \
       --out "$here/data/colors/VASXP_CMYK.qvm"
"$gen" --description "$here/data/oem/acme/Acme_Proofer100.qvp" --matchtable ACME_RGB --channels r,g,b --size 17 \
       --out "$here/data/oem/acme/ACME_RGB.qvm"
