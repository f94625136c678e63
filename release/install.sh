# Installs pairswap under ~/.local from the release archive's folder that
# holds this script: the program, its manual page, and its documents with
# uninstall.sh. It makes only the folders that are missing, leaves those
# already there and their modes as they are, and adds the folders it made to
# a list that uninstall.sh reads; run again, it keeps the list. It stops at
# its first failure.
set -eu
cd "$(dirname "$0")"
doc=~/.local/share/doc/pairswap
made=
for folder in ~/.local ~/.local/bin ~/.local/share ~/.local/share/man \
    ~/.local/share/man/man1 ~/.local/share/doc; do
    if [ ! -d "$folder" ]; then
        mkdir "$folder"
        made="$made$folder
"
    fi
done
# The list and uninstall.sh first, so that what a failure leaves can be
# taken away.
cp -R share/doc/pairswap ~/.local/share/doc/
cp uninstall.sh "$doc/"
printf %s "$made" >>"$doc/folders-made"
cp share/man/man1/pairswap.1 ~/.local/share/man/man1/
cp bin/pairswap ~/.local/bin/
echo "pairswap is installed in $HOME/.local/bin"
