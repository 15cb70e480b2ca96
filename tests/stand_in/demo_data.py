"""A realistic, deterministic data set for the stand-in org: aggregate rows as Salesforce returns
them for the exporter's case and order queries.

    python3 demo_data.py [--cases N] [--orders N] [--seed S] > data.json

Rows are unique by their grouped fields, as an aggregate result is. Some grouped fields are null,
some texts are accented, and both known record types appear beside an unknown one.

    python3 demo_data.py --standard [--cases N] [--seed S] > data.json

writes instead the records of a standard org (the stand-in's "objects"), for queries of any shape:
N Case records (Id, Status, Priority, Origin, IsClosed, Subject, Owner.Name, Account.Name), and
Opportunity (Id, StageName, IsClosed, Amount, Owner.Name) and Lead (Id, Status, LeadSource,
IsConverted, Owner.Name) records. Some values and some accounts are null, some names accented.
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


STANDARD_USERS = ["Amélie Durand", "Bruno Lefèvre", "Chloé Martin", "David Nguyen", "Élodie Bernard",
                  "François Petit", "Integration User"]
CASE_STATUSES = ["New", "New", "Working", "Working", "Escalated", "On Hold", "Closed", "Closed"]
CASE_PRIORITIES = ["High", "Medium", "Medium", "Low", None]
CASE_ORIGINS = ["Phone", "Email", "Email", "Web", None]
STAGES = ["Prospecting", "Qualification", "Needs Analysis", "Value Proposition", "Id. Decision Makers",
          "Perception Analysis", "Proposal/Price Quote", "Negotiation/Review", "Closed Won", "Closed Lost"]
LEAD_STATUSES = ["Open - Not Contacted", "Working - Contacted", "Closed - Converted", "Closed - Not Converted"]
LEAD_SOURCES = ["Web", "Phone Inquiry", "Partner Referral", "Purchased List", "Other", None]


def _record_id(prefix, n):
    return f"{prefix}5g0000{n:06d}AAA"


def standard(n_cases=300, n_opportunities=120, n_leads=150, seed=7):
    """The records of a standard org, in the stand-in's "objects" form."""
    rng = random.Random(seed)

    def owner():
        return {"Name": rng.choice(STANDARD_USERS)}

    case_records = []
    for n in range(n_cases):
        status = rng.choice(CASE_STATUSES)
        account = rng.choice(ACCOUNTS)
        case_records.append({
            "Id": _record_id("500", n), "Status": status, "Priority": rng.choice(CASE_PRIORITIES),
            "Origin": rng.choice(CASE_ORIGINS), "IsClosed": status == "Closed", "Subject": rng.choice(SUBJECTS),
            "Owner": owner(), "Account": None if account is None else {"Name": account},
        })
    opportunities = []
    for n in range(n_opportunities):
        stage = rng.choice(STAGES)
        amount = rng.choice([None, round(rng.uniform(500, 250000), 2)])
        opportunities.append({"Id": _record_id("006", n), "StageName": stage, "IsClosed": stage.startswith("Closed"),
                              "Amount": amount, "Owner": owner()})
    leads = []
    for n in range(n_leads):
        status = rng.choice(LEAD_STATUSES)
        leads.append({"Id": _record_id("00Q", n), "Status": status, "LeadSource": rng.choice(LEAD_SOURCES),
                      "IsConverted": status == "Closed - Converted", "Owner": owner()})
    return {"objects": {"Case": case_records, "Opportunity": opportunities, "Lead": leads}}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", type=int, default=300)
    parser.add_argument("--orders", type=int, default=40)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--standard", action="store_true",
                        help="records of a standard org (Case, Opportunity, Lead) instead of aggregate rows")
    args = parser.parse_args()
    data = standard(args.cases, seed=args.seed) if args.standard else build(args.cases, args.orders, args.seed)
    json.dump(data, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
