"""A realistic, deterministic data set for the stand-in org: aggregate rows as Salesforce returns
them for the exporter's case and order queries.

    python3 demo_data.py [--cases N] [--orders N] [--seed S] > data.json

Rows are unique by their grouped fields, as an aggregate result is. Some grouped fields are null,
some texts are accented, and both known record types appear beside an unknown one.
"""
import argparse
import itertools
import json
import random
import sys

STATUSES = ["New", "Open", "In Progress", "Waiting on Customer", "Escalated", "Reopened"]
CATEGORIES = ["Facturation", "Réseau", "Matériel", "Logiciel", "Accès", None]
SUBCATEGORIES = ["Imprimante", "VPN", "Messagerie", "Poste de travail", "Téléphonie", "Licence", None]
OWNERS = ["Amélie Durand", "Bruno Lefèvre", "Chloé Martin", "David Nguyen", "Élodie Bernard",
          "François Petit", "Support Queue"]
TYPES = ["Incident", "Demande", "Question", "Problème", None]
RECORD_TYPES = ["0122p000000VgwkAAC", "0122p000000VgwpAAC", "0122p000000VgwzAAC", None]
SUBJECTS = ["Impossible de se connecter", "Écran noir au démarrage", "Facture en double",
            "Mot de passe expiré", "Lenteur du réseau", "Demande d'accès au partage",
            "Imprimante hors ligne", "Mise à jour échouée", None]
ACCOUNTS = ["Boulangerie Côté Sud", "Cabinet Moreau & Associés", "Clinique Saint-Éloi", "Garage Dupuis",
            "Hôtel du Lac", "Mairie de Villeneuve", "Transports Rapides", None]

ORDER_STATUSES = ["Draft", "Activated", "Shipped", "Cancelled"]
TECHNICIANS = ["Gaëlle Roux", "Hugo Fontaine", "Inès Garnier", "Jules Chevalier", None]


def cases(n, rng):
    pool = list(itertools.product(STATUSES, CATEGORIES, SUBCATEGORIES, OWNERS, TYPES, RECORD_TYPES,
                                  SUBJECTS, ACCOUNTS))
    rows = []
    for combo in rng.sample(pool, min(n, len(pool))):
        status, category, subcategory, owner, type_, record_type, subject, account = combo
        rows.append({
            "Status": status,
            "Categorie_de_Requete__c": category,
            "Sous_Categorie__c": subcategory,
            "Name": owner,
            "Type": type_,
            "RecordTypeId": record_type,
            "Subject": subject,
            "Organisation": account,
            "expr0": rng.choice([1, 1, 1, 2, 2, 3, 4, 5, 8, 13, 21]),
        })
    return rows


def orders(n, rng):
    # Beyond the handful of named owners, further owners keep large data sets unique.
    owners = OWNERS + [f"Commercial {i:03d}" for i in range(max(0, n // 10))]
    pool = list(itertools.product(ORDER_STATUSES, owners, TECHNICIANS))
    rows = []
    for status, owner, technician in rng.sample(pool, min(n, len(pool))):
        rows.append({"Status": status, "Owner": owner, "Secondary": technician,
                     "expr0": rng.choice([1, 2, 3, 5, 7, 12, 40])})
    return rows


def build(n_cases=300, n_orders=40, seed=7):
    rng = random.Random(seed)
    return {"cases": cases(n_cases, rng), "orders": orders(n_orders, rng)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", type=int, default=300)
    parser.add_argument("--orders", type=int, default=40)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    json.dump(build(args.cases, args.orders, args.seed), sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
