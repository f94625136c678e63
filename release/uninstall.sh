# Takes away what install.sh put under ~/.local: every file it put there,
# and every folder on its list that holds nothing else; a folder that now
# holds a file of the user's stays, with the file. It stops at its first
# failure.
set -eu
doc=~/.local/share/doc/pairswap
made=$(cat "$doc/folders-made")
files=$(cat "$doc/files")
rm -f ~/.local/bin/pairswap ~/.local/share/man/man1/pairswap.1
printf '%s\n' "$files" | while read -r file; do
    [ -z "$file" ] || rm -f "$doc/$file"
done
# Each folder inside the documents' folder that held a listed file, where
# it now holds nothing else.
printf '%s\n' "$files" | sed -n 's|^\./\(.*\)/[^/]*$|\1|p' | sort -ru | while read -r folder; do
    [ ! -d "$doc/$folder" ] || [ -n "$(ls -A "$doc/$folder")" ] || rmdir "$doc/$folder"
done
rm -f "$doc/uninstall.sh" "$doc/files" "$doc/folders-made"
printf '%s\n' "$made" | sort -ru | while read -r folder; do
    [ -z "$folder" ] || [ ! -d "$folder" ] || [ -n "$(ls -A "$folder")" ] || rmdir "$folder"
done
