# Installs pairswap under ~/.local from the release archive's folder that
# holds this script: the program, its manual page, and its documents with
# uninstall.sh. It makes only the folders that are missing, leaves those
# already there and their modes as they are, and adds the folders it made to
# a list that uninstall.sh reads; run again, it keeps the list. It stops at
# its first failure.
set -eu
unset CDPATH
cd "$(dirname "$0")"
doc=~/.local/share/doc/pairswap
made=
# The documents' folder first, so that the list can be written as soon as
# it is there, and every folder made after it goes on the list at once.
for folder in ~/.local ~/.local/share ~/.local/share/doc "$doc" ~/.local/bin \
    ~/.local/share/man ~/.local/share/man/man1; do
    if [ ! -d "$folder" ]; then
        mkdir "$folder"
        made="$made$folder
"
    fi
    if [ -d "$doc" ]; then
        printf %s "$made" >>"$doc/folders-made"
        made=
    fi
done
# Each file is written beside its place and then renamed into it, so that a
# failure leaves the file that was there, a running program is replaced, and
# a link in its place is replaced, not the file it points to.
put() {
    rm -f "$2.new"
    cp "$1" "$2.new"
    mv -f "$2.new" "$2"
}
put uninstall.sh "$doc/uninstall.sh"
(cd share/doc/pairswap && find . -type f) >"$doc/files.new"
mv -f "$doc/files.new" "$doc/files"
while read -r file; do
    mkdir -p "$(dirname "$doc/$file")"
    put "share/doc/pairswap/$file" "$doc/$file"
done <"$doc/files"
put share/man/man1/pairswap.1 ~/.local/share/man/man1/pairswap.1
put bin/pairswap ~/.local/bin/pairswap
printf '%s\n' "pairswap is installed in $HOME/.local/bin"
